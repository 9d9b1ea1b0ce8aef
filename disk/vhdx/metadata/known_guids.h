#pragma once

namespace disklib::vhdx::metadata {

// The GUIDs MS-VHDX gives its regions, metadata items and parent locator type, in the braced
// lower-case text of vhdx_guid_t.
inline constexpr const char* BatRegionGuid = "{2dc27766-f623-4200-9d64-115e9bfd4a08}";
inline constexpr const char* MetadataRegionGuid = "{8b7ca206-4790-4b9a-b8fe-575f050f886e}";
inline constexpr const char* FileParametersItemGuid = "{caa16737-fa36-4d43-b3b6-33f0aa44e76b}";
inline constexpr const char* VirtualDiskSizeItemGuid = "{2fa54224-cd1b-4876-b211-5dbed83bf4b8}";
inline constexpr const char* Page83ItemGuid = "{beca12ab-b2e6-4523-93ef-c309e000c746}";
inline constexpr const char* LogicalSectorSizeItemGuid = "{8141bf1d-a96f-4709-ba47-f233a8faab5f}";
inline constexpr const char* PhysicalSectorSizeItemGuid = "{cda348c7-445d-4471-9cc9-e9885251c556}";
inline constexpr const char* ParentLocatorItemGuid = "{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}";
inline constexpr const char* VhdxLocatorTypeGuid = "{b04aefb7-d19e-4a81-b789-25b8e9445913}";

}  // namespace disklib::vhdx::metadata
