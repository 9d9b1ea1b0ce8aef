/*
 * Turns a metadata table into a map of typed items and back, and routes property paths to those
 * items. Reading checks the signature, the entry count and each entry's place, picks a class by
 * GUID, then lets the item read its own data. Property calls find the item by name and act on the
 * shared object, so changes stay in memory until the table is written. The cursor stands at the
 * end after reading, creating or writing, so a walk needs ResetEnumeration first.
 */
#include "disk/vhdx/region/vhdx_metadata.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/metadata/vhdx_parent_locator.h"

namespace disklib::vhdx::region {
namespace {

using metadata::meta_ptr_t;

constexpr char kMetadataSignature[8] = {'m', 'e', 't', 'a', 'd', 'a', 't', 'a'};

// Picks the item class by GUID. A GUID that matches none still yields an item, named by its place
// in the table: the entry at index 3 becomes "$3", so two unknown entries do not replace each
// other in the map.
meta_ptr_t MakeItem(const vhdx_guid_t& guid, uint32_t index) {
    if (guid == vhdx_guid_t(metadata::FileParametersItemGuid))
        return boost::make_shared<metadata::FileParametersMeta>();
    if (guid == vhdx_guid_t(metadata::LogicalSectorSizeItemGuid))
        return boost::make_shared<metadata::LogicalSectorSizeMeta>();
    if (guid == vhdx_guid_t(metadata::Page83ItemGuid)) return boost::make_shared<metadata::Page83Meta>();
    if (guid == vhdx_guid_t(metadata::ParentLocatorItemGuid))
        return boost::make_shared<metadata::ParentLocatorMeta>();
    if (guid == vhdx_guid_t(metadata::PhysicalSectorSizeItemGuid))
        return boost::make_shared<metadata::PhysicalSectorSizeMeta>();
    if (guid == vhdx_guid_t(metadata::VirtualDiskSizeItemGuid))
        return boost::make_shared<metadata::VirtualDiskSizeMeta>();
    return boost::make_shared<metadata::RawMeta>("$" + std::to_string(index));
}

}  // namespace

CVhdxMetadata::CVhdxMetadata(base::partition_ptr_t partition) : m_partition(std::move(partition)) {
    // GetNextObject compares the cursor with end(), which needs an iterator of this map, not a
    // default-constructed one.
    m_cursor = m_items.end();
}

void CVhdxMetadata::read(const base::partition_ptr_t& partition, uint64_t base) {
    uint8_t header[32];
    partition->Read(base, header, 32);
    if (std::memcmp(header, kMetadataSignature, 8) != 0)
        throw exc::runtime_exc_t("VHDx:CVhdxMetadata.read: Bad metadata section signature");
    const uint16_t count = util::ReadLittleEndian16(header + 10);
    // 2047 entries are what fits: the 32-byte header plus 2047 * 32 bytes ends at 65536, exactly
    // where the data area starts.
    if (count > kMaxEntries)
        throw exc::runtime_exc_t("VHDx:CVhdxMetadata.read: Too many entries (entry count: " +
                                 std::to_string(count) + ", maximum entry count: 2047)");
    // The min below keeps a region shorter than base + 64 KiB from wrapping to a huge data area;
    // it gives 0 instead. A 1 MiB region at base 0 gives 1048576 - 65536 = 983040.
    const uint64_t regionSize = partition->GetSize();
    // Items may share bytes, but together they hold no more than the data area: 2047 items that
    // all name one long stretch would otherwise be held 2047 times.
    const uint64_t dataArea = regionSize - std::min(regionSize, base + kDataStart);
    uint64_t itemBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[32];
        partition->Read(base + 32 + 32 * static_cast<uint64_t>(i), entry, 32);
        const vhdx_guid_t guid = vhdx_guid_t::FromBytes(entry);
        const uint32_t offset = util::ReadLittleEndian32(entry + 16);
        const uint32_t length = util::ReadLittleEndian32(entry + 20);
        const uint32_t flags = util::ReadLittleEndian32(entry + 24);
        // Item data lies past the table, inside the region: checked before any item allocates for it.
        const uint64_t start = base + offset;
        // start is compared first so that regionSize - start cannot wrap. At offset 1048570 in a 1
        // MiB region 6 bytes remain, so a length of 6 passes and 4294967280 is refused.
        if (offset < kDataStart || start > regionSize || length > regionSize - start)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxMetadata.read: Metadata item %1 at offset [%2] with length [%3] lies outside the "
                "data area of "
                "the metadata region.",
                guid, offset, length);
        itemBytes += length;
        if (itemBytes > dataArea)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxMetadata.read: Metadata items take more than the [%1] bytes of the data area of "
                "the "
                "metadata region.",
                dataArea);
        meta_ptr_t item = MakeItem(guid, i);
        // RawMeta means that no class matched the GUID. With the required bit (4) that stops the
        // load; without it the item is kept as raw data.
        if ((flags & 4) != 0 && dynamic_cast<metadata::RawMeta*>(item.get()) != nullptr)
            throw exc::runtime_exc_t("VHDx:CVhdxMetadata.read: Failed to recognize required metadata item " +
                                     guid.ToString() + ".");
        item->SetGuid(guid);
        item->SetOffset(offset);
        item->SetLength(length);
        item->SetIsUser((flags & 1) != 0);
        item->SetIsVirtualDisk((flags & 2) != 0);
        item->SetIsRequired((flags & 4) != 0);
        // Whether the length suits the class is the item's own check: FileParameters needs 8 and
        // refuses 12.
        item->read(partition, start, length);
        // A second entry with the same known GUID replaces the first here, though both have
        // counted towards itemBytes.
        m_items[item->GetName()] = item;
    }
    m_cursor = m_items.end();
}

// Fills the map for a new file and writes nothing to the partition. There is no ParentLocator
// among the items, so a path that starts with that name throws.
void CVhdxMetadata::CreateDefaultItems() {
    m_items.clear();
    for (meta_ptr_t item :
         {meta_ptr_t(metadata::FileParametersMeta::Create()),
          meta_ptr_t(metadata::LogicalSectorSizeMeta::Create()), meta_ptr_t(metadata::Page83Meta::Create()),
          meta_ptr_t(metadata::PhysicalSectorSizeMeta::Create()),
          meta_ptr_t(metadata::VirtualDiskSizeMeta::Create())})
        m_items[item->GetName()] = item;
    // The clear() above invalidates a cursor that stood on an item, so it must be set again before
    // its next use.
    m_cursor = m_items.end();
}

// Packs the items back to back from 64 KiB in name order, whatever offsets they had when read. The
// default items, 8, 4, 16, 4 and 8 bytes long, land at 65536, 65544, 65548, 65564 and 65568.
// Entries are written only for the items held, and the count in the header tells a reader where to
// stop.
void CVhdxMetadata::WriteTable(const base::partition_ptr_t& partition, uint64_t base) {
    uint8_t header[32] = {};
    std::memcpy(header, kMetadataSignature, 8);
    util::WriteLittleEndian16(header + 10, static_cast<uint16_t>(m_items.size()));
    partition->Write(base, header, 32);
    uint64_t data = base + kDataStart;
    uint64_t entryAt = base + 32;
    for (m_cursor = m_items.begin(); m_cursor != m_items.end(); ++m_cursor) {
        const meta_ptr_t& item = m_cursor->second;
        item->write(partition, data);
        uint8_t entry[32] = {};
        item->GetGuid().CopyTo(entry);
        util::WriteLittleEndian32(entry + 16, static_cast<uint32_t>(data - base));
        util::WriteLittleEndian32(entry + 20, item->GetDataLength());
        // The bit values match those in read; a required virtual disk item gets 2 + 4 = 6.
        util::WriteLittleEndian32(entry + 24, (item->IsUser() ? 1u : 0u) | (item->IsVirtualDisk() ? 2u : 0u) |
                                                  (item->IsRequired() ? 4u : 0u));
        partition->Write(entryAt, entry, 32);
        entryAt += 32;
        data += item->GetDataLength();
    }
}

meta_ptr_t CVhdxMetadata::GetMetaObject(const std::string& name) const {
    const auto it = m_items.find(name);
    if (it == m_items.end())
        throw exc::runtime_exc_t("VHDx:CVhdxMetadata: Failed to get metaobject with name '" + name + "'");
    return it->second;
}

// Steps the cursor past the item it returns. An empty pointer marks the end, so the call can drive
// a while loop.
meta_ptr_t CVhdxMetadata::GetNextObject() {
    if (m_cursor == m_items.end()) return {};
    return (m_cursor++)->second;
}

std::pair<std::string, std::string> CVhdxMetadata::SplitPropertyPath(const std::string& path) {
    const size_t dot = path.find('.');
    if (dot == std::string::npos)
        throw exc::runtime_exc_t("VHDx: Incorrect property path '" + path +
                                 "' (examples: 'ObjectName.PropertyName', 'ObjectName.PropertyName[3]')");
    // Only the first dot splits: "ParentLocator.KeyValue.parent_linkage" gives "ParentLocator" and
    // "KeyValue.parent_linkage", and the item interprets the rest.
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// The returned pointer shares the item with the map, which is how the setters change the table's
// own item through a local copy.
std::pair<meta_ptr_t, std::string> CVhdxMetadata::Resolve(const std::string& path) const {
    auto [object, property] = SplitPropertyPath(path);
    return {GetMetaObject(object), property};
}

std::string CVhdxMetadata::StringProperty(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    return item->StringProperty(name);
}
std::wstring CVhdxMetadata::StringPropertyW(const std::string& path) const {
    return Utf8ToWide(StringProperty(path));
}
uint16_t CVhdxMetadata::Uint16Property(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    return item->Uint16Property(name);
}
uint32_t CVhdxMetadata::Uint32Property(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    // Offset and Length are common to all items and answered here; other names go to the item,
    // which throws if it has no uint32 property so named.
    if (name == "Offset") return item->GetOffset();
    if (name == "Length") return item->GetLength();
    return item->Uint32Property(name);
}
uint64_t CVhdxMetadata::Uint64Property(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    return item->Uint64Property(name);
}
bool CVhdxMetadata::BoolProperty(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    if (name == "IsUser") return item->IsUser();
    if (name == "IsVirtualDisk") return item->IsVirtualDisk();
    if (name == "IsRequired") return item->IsRequired();
    return item->BoolProperty(name);
}
vhdx_guid_t CVhdxMetadata::GuidProperty(const std::string& path) const {
    const auto [item, name] = Resolve(path);
    if (name == "Guid") return item->GetGuid();
    return item->GuidProperty(name);
}
void CVhdxMetadata::SetStringProperty(const std::string& path, const std::string& value) {
    const auto [item, name] = Resolve(path);
    item->SetStringProperty(name, value);
}
void CVhdxMetadata::SetStringPropertyW(const std::string& path, const std::wstring& value) {
    SetStringProperty(path, WideToUtf8(value));
}
void CVhdxMetadata::SetUint16Property(const std::string& path, uint16_t value) {
    const auto [item, name] = Resolve(path);
    item->SetUint16Property(name, value);
}
void CVhdxMetadata::SetUint32Property(const std::string& path, uint32_t value) {
    const auto [item, name] = Resolve(path);
    // These two change only the item's fields. WriteTable takes the offset from its running
    // position and the length from GetDataLength.
    if (name == "Offset")
        item->SetOffset(value);
    else if (name == "Length")
        item->SetLength(value);
    else
        item->SetUint32Property(name, value);
}
void CVhdxMetadata::SetUint64Property(const std::string& path, uint64_t value) {
    const auto [item, name] = Resolve(path);
    item->SetUint64Property(name, value);
}
void CVhdxMetadata::SetBoolProperty(const std::string& path, bool value) {
    const auto [item, name] = Resolve(path);
    // WriteTable builds the entry's flags from these three, so a change reaches the partition with
    // the next write.
    if (name == "IsUser")
        item->SetIsUser(value);
    else if (name == "IsVirtualDisk")
        item->SetIsVirtualDisk(value);
    else if (name == "IsRequired")
        item->SetIsRequired(value);
    else
        item->SetBoolProperty(name, value);
}
void CVhdxMetadata::SetGuidProperty(const std::string& path, const vhdx_guid_t& value) {
    const auto [item, name] = Resolve(path);
    // The map key stays as it was, so the item keeps its old name in paths. Once stored, the new
    // GUID decides which class a later read picks.
    if (name == "Guid")
        item->SetGuid(value);
    else
        item->SetGuidProperty(name, value);
}

}  // namespace disklib::vhdx::region
