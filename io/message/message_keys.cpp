#include "io/message/message_keys.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace io::message {

namespace {

struct SKeyGroup {
    uint32_t first;
    std::initializer_list<const char*> names;  // consecutive keys from first
};

// The shared numbering: four groups of consecutive keys.
const SKeyGroup kKeyGroups[] = {
    {0x09540001, {"MessageId",        "MessageType", "State",        "Offset",          "Length",
                  "ResLen",           "Buffer",      "BufPos",       "RemoteFilePath",  "TargetFileId",
                  "BlockId",          "AbortFlag",   "ShutdownFlag", "CliSrvCommand",   "BackupFileId",
                  "FilePathInBackup", "FileSize",    "FileMeta",     "AsyncAccessorId", "Scsi_Id",
                  "Scsi_MessageId",   "ItemPath",    "WorkerId",     "ItemId",          "DebugTrace"}},
    {0x0A000001,
     {"NAS_MessageType", "NAS_SenderMessageType", "NAS_MetaSectionId", "NAS_ProcId", "NAS_ProtocolVersion",
      "NAS_Exception", "NAS_Message", "NAS_CompressedMessage", "NAS_RawData", "NAS_CompressedRawData"}},
    {0x0B000001,
     {"FileSystemCommand",
      "VolumeLabel",
      "VolumeTotalSize",
      "VolumeFreeSize",
      "FileName",
      "FileAttributes",
      "SecurityDescriptor",
      "SecurityDescriptorSize",
      "FileCreateOptions",
      "FileGrantedAccess",
      "FileAllocationSize",
      "FileInfo",
      "FileHandle",
      "FileReplaceAttr",
      "FileBuffer",
      "FileWriteToEnd",
      "FileConstrainedIo",
      "FileSecurityInfo",
      "FilePattern",
      "FileMarker",
      "ReadDirectoryList",
      "DirectoryMountBrowserErrorCode",
      "NewFileName",
      "ReplaceIfExists",
      "FileSetAllocationSize",
      "FileSystemCommandResultCode",
      "FileDestBufferPointer",
      "FileSystemCommandResultDescription",
      "CreateTimeOption",
      "AccessTimeOption",
      "WriteTimeOption",
      "ChangeTimeOption",
      "CleanupFlag",
      "StreamInfoList",
      "ReparseDataBuffer",
      "IsReparsePoint",
      "IsDirectory"}},
    {0x0C000001, {"DeleteFlag"}},
};

// Filled once, on first use, then only read.
const std::map<uint32_t, std::string>& KeyNames() {
    static std::once_flag filled;
    static std::map<uint32_t, std::string> names;
    std::call_once(filled, [] {
        for (const SKeyGroup& group : kKeyGroups) {
            uint32_t key = group.first;
            for (const char* name : group.names)
                names.emplace(key++, name);
        }
    });
    return names;
}

}  // namespace

std::string KeyToString(uint32_t key) {
    const auto& names = KeyNames();
    const auto it = names.find(key);
    if (it != names.end()) return it->second;
    char text[24];
    std::snprintf(text, sizeof(text), "Unknown[0x%08x]", key);
    return text;
}

}  // namespace io::message
