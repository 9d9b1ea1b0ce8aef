// Tests of the stand-in host itself: the records of the C header as C, C++ and Python's ctypes
// (the platform C ABI as an outside tool knows it) lay them out, and the host's callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>

#include "tests/host/file_enum_callbacks.h"
#include "tests/host/zu_plugin_api_layout.h"
#include "tests/support/run_command.h"

namespace testhost {
namespace {

using layout_t = std::map<std::string, std::size_t>;

layout_t CLayout() {
    std::size_t count = 0;
    const zu_layout_entry_t* entries = ZuTestHostCLayout(&count);
    layout_t layout;
    for (std::size_t i = 0; i < count; ++i)
        layout[entries[i].name] = entries[i].value;
    return layout;
}

#define CXX_FIELD(record, field) layout[#record "." #field] = offsetof(record, field)
#define CXX_SIZE(record) layout[#record] = sizeof(record)

layout_t CxxLayout() {
    layout_t layout;
    CXX_SIZE(ZuErrInfo);
    CXX_FIELD(ZuErrInfo, code);
    CXX_FIELD(ZuErrInfo, message);
    CXX_FIELD(ZuErrInfo, reserved);
    CXX_SIZE(ZuFileEnumCallback);
    CXX_FIELD(ZuFileEnumCallback, ctx);
    CXX_FIELD(ZuFileEnumCallback, callback);
    CXX_SIZE(ZuFsOperationsInfo);
    CXX_FIELD(ZuFsOperationsInfo, pPathPrefix);
    CXX_SIZE(ZuXattrInfo);
    CXX_FIELD(ZuXattrInfo, pName);
    CXX_FIELD(ZuXattrInfo, nameSize);
    CXX_FIELD(ZuXattrInfo, pValue);
    CXX_FIELD(ZuXattrInfo, valueSize);
    CXX_SIZE(ZuFileAttributes);
    CXX_FIELD(ZuFileAttributes, creationTime);
    CXX_FIELD(ZuFileAttributes, modificationTime);
    CXX_FIELD(ZuFileAttributes, accessTime);
    CXX_FIELD(ZuFileAttributes, attributes);
    CXX_FIELD(ZuFileAttributes, ownerId);
    CXX_FIELD(ZuFileAttributes, groupId);
    CXX_FIELD(ZuFileAttributes, permissions);
    CXX_FIELD(ZuFileAttributes, pXattrs);
    CXX_FIELD(ZuFileAttributes, xattrsCount);
    CXX_FIELD(ZuFileAttributes, pReserved);
    CXX_FIELD(ZuFileAttributes, reservedValue);
    CXX_SIZE(ZuFileInfo);
    CXX_FIELD(ZuFileInfo, fileType);
    CXX_FIELD(ZuFileInfo, linksCount);
    CXX_FIELD(ZuFileInfo, pName);
    CXX_FIELD(ZuFileInfo, nameSize);
    CXX_FIELD(ZuFileInfo, size);
    CXX_FIELD(ZuFileInfo, pAttributes);
    CXX_SIZE(ZuSymLinkInfo);
    CXX_FIELD(ZuSymLinkInfo, type);
    CXX_FIELD(ZuSymLinkInfo, flags);
    CXX_FIELD(ZuSymLinkInfo, pTarget);
    CXX_FIELD(ZuSymLinkInfo, targetSize);
    return layout;
}

// The records as the interface describes them, in ctypes' terms.
constexpr char kCtypesLayout[] = R"py(
import ctypes as c
F = c.CFUNCTYPE(None)
records = {
    "ZuErrInfo": [("code", c.c_int32), ("message", c.c_char_p), ("reserved", c.c_int32)],
    "ZuFileEnumCallback": [("ctx", c.c_void_p), ("callback", F)],
    "ZuFsOperationsInfo": [("pPathPrefix", c.c_char_p)],
    "ZuXattrInfo": [("pName", c.c_char_p), ("nameSize", c.c_uint64), ("pValue", c.c_void_p),
                    ("valueSize", c.c_uint64)],
    "ZuFileAttributes": [("creationTime", c.c_int64), ("modificationTime", c.c_int64),
                         ("accessTime", c.c_int64), ("attributes", c.c_int32), ("ownerId", c.c_uint64),
                         ("groupId", c.c_uint64), ("permissions", c.c_int32), ("pXattrs", c.c_void_p),
                         ("xattrsCount", c.c_uint64), ("pReserved", c.c_void_p),
                         ("reservedValue", c.c_uint64)],
    "ZuFileInfo": [("fileType", c.c_int32), ("linksCount", c.c_int32), ("pName", c.c_char_p),
                   ("nameSize", c.c_uint64), ("size", c.c_int64), ("pAttributes", c.c_void_p)],
    "ZuSymLinkInfo": [("type", c.c_int32), ("flags", c.c_int32), ("pTarget", c.c_void_p),
                      ("targetSize", c.c_uint64)],
}
for name, fields in records.items():
    record = type(name, (c.Structure,), {"_fields_": fields})
    print(name, c.sizeof(record))
    for field, _ in fields:
        print(name + "." + field, getattr(record, field).offset)
)py";

layout_t CtypesLayout() {
    const testsupport::CommandResult result = testsupport::RunPython(kCtypesLayout);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    layout_t layout;
    std::istringstream lines(result.out);
    std::string name;
    std::size_t value = 0;
    while (lines >> name >> value)
        layout[name] = value;
    return layout;
}

TEST(PluginApiHeader, RecordsHaveTheStandardCLayoutInCCxxAndCtypes) {
    const layout_t c = CLayout();
    EXPECT_EQ(c, CxxLayout());
    EXPECT_EQ(c, CtypesLayout());
    // A few anchors of the x86-64 layout itself.
    EXPECT_EQ(c.at("ZuErrInfo"), 24u);
    EXPECT_EQ(c.at("ZuErrInfo.message"), 8u);
    EXPECT_EQ(c.at("ZuFileAttributes.ownerId"), 32u);
    EXPECT_EQ(c.at("ZuFileInfo"), 40u);
}

// The host's file-enumeration functions, called the way the plug-in calls them.
class FileEnumCallbacks : public ::testing::Test {
protected:
    static constexpr uint8_t kGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZuFileEnumHandle Handle(uintptr_t value) { return reinterpret_cast<ZuFileEnumHandle>(value); }

    file_enum_callbacks_t callbacks;
};

TEST_F(FileEnumCallbacks, AcceptedHandlesBecomeTheHosts) {
    const ZuFileEnumCallback* add = callbacks.AddRecord();
    ZuErrInfo* record = nullptr;
    add->callback.add(add->ctx, kGuid, Handle(0x10), &record);
    add->callback.add(add->ctx, kGuid, Handle(0x20), &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_THAT(callbacks.OwnedHandles(), ::testing::ElementsAre(Handle(0x10), Handle(0x20)));
    ASSERT_EQ(callbacks.Added().size(), 2u);
    EXPECT_EQ(callbacks.Added()[0].guid[0], 1);
    EXPECT_EQ(callbacks.Added()[0].guid[15], 16);
    callbacks.Forget(Handle(0x10));
    EXPECT_THAT(callbacks.OwnedHandles(), ::testing::ElementsAre(Handle(0x20)));
}

TEST_F(FileEnumCallbacks, SwitchedOnFailuresStoreHostRecords) {
    callbacks.FailAdd(host_failure_t{7, "host refuses the queue"});
    callbacks.FailRemove(host_failure_t{8, "host cannot forget the queue"});
    const ZuFileEnumCallback* add = callbacks.AddRecord();
    const ZuFileEnumCallback* remove = callbacks.RemoveRecord();

    ZuErrInfo* record = nullptr;
    add->callback.add(add->ctx, kGuid, Handle(0x10), &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, 7);
    EXPECT_STREQ(record->message, "host refuses the queue");
    delete record;  // as the plug-in does: the record only, the message stays the host's
    EXPECT_TRUE(callbacks.OwnedHandles().empty());
    EXPECT_TRUE(callbacks.Added().at(0).refused);

    record = nullptr;
    remove->callback.remove(remove->ctx, kGuid, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, 8);
    EXPECT_STREQ(record->message, "host cannot forget the queue");
    delete record;
    EXPECT_EQ(callbacks.Removed().size(), 1u);

    callbacks.FailAdd(std::nullopt);
    record = nullptr;
    add->callback.add(add->ctx, kGuid, Handle(0x30), &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_THAT(callbacks.OwnedHandles(), ::testing::ElementsAre(Handle(0x30)));
}

// The host reads the GUID bytes as the GUID structure of its platform; Python's uuid module reads
// the same order as bytes_le.
TEST(FileEnumGuidBytes, ReadAsTheGuidStructureOfThePlatform) {
    const guid_bytes_t bytes = {0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60,
                                0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
    EXPECT_EQ(GuidBytesToText(bytes), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    std::string hex;
    for (uint8_t byte : bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
    }
    const testsupport::CommandResult python =
        testsupport::RunPython("import uuid\nprint(uuid.UUID(bytes_le=bytes.fromhex('" + hex + "')))\n");
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(python.out, GuidBytesToText(bytes) + "\n");
}

}  // namespace
}  // namespace testhost
