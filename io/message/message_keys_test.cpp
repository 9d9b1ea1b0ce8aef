#include "io/message/message_keys.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using io::message::KeyToString;

// The numbering as listed: the first key of each group and its names in order.
const std::vector<std::pair<uint32_t, std::vector<const char*>>> kGroups = {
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

TEST(MessageKeysTest, FirstUseFromManyThreads) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = KeyToString(0x09540019 - static_cast<uint32_t>(i)); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen[0], "DebugTrace");
    EXPECT_EQ(seen[7], "FileMeta");
}

TEST(MessageKeysTest, NamesAndNeighbours) {
    size_t named = 0;
    for (const auto& [first, names] : kGroups) {
        for (size_t i = 0; i < names.size(); ++i, ++named)
            EXPECT_EQ(KeyToString(first + static_cast<uint32_t>(i)), names[i]);
        char below[32], above[32];
        std::snprintf(below, sizeof(below), "Unknown[0x%08x]", first - 1);
        std::snprintf(above, sizeof(above), "Unknown[0x%08x]", first + static_cast<uint32_t>(names.size()));
        EXPECT_EQ(KeyToString(first - 1), below);
        EXPECT_EQ(KeyToString(first + static_cast<uint32_t>(names.size())), above);
    }
    EXPECT_EQ(named, 73u);
    EXPECT_EQ(KeyToString(0x09540007), "Buffer");
    EXPECT_EQ(KeyToString(0x0B000025), "IsDirectory");
    EXPECT_EQ(KeyToString(0), "Unknown[0x00000000]");
    EXPECT_EQ(KeyToString(0xFFFFFFFF), "Unknown[0xffffffff]");
}

}  // namespace
