#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "core/text/encoding.h"
#include "disk/vddk/testing/vddk_test_support.h"
#include "disk/vddk/vddk_callbacks.h"
#include "disk/vddk/vddk_libs.h"
#include "tests/stand_in/vddk/standin_client.h"
#include "tests/support/failure_of.h"

namespace {

using namespace disklib::vddk::api;
using namespace disklib::vddk::api::impl;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FailureOf;

using factory_t =
    std::function<IVddkApi::ptr_t(const std::wstring&, const std::wstring&, bool, const std::wstring&)>;

struct SVersion {
    unsigned major;
    unsigned minor;
    factory_t create;
};

const std::vector<SVersion>& Versions() {
    static const std::vector<SVersion> versions = {
        {5, 0, &CreateVddkLib50},
        {5, 5, &CreateVddkLib55},
        {6, 0, &CreateVddkLib60},
        {6, 5, &CreateVddkLib65},
        {6, 7, &CreateVddkLib67},
        {7, 0, &CreateVddkLib70},
        {8, 0,
         [](const std::wstring& dir, const std::wstring& module, bool quiet, const std::wstring& config) {
             return CreateVddkLib80(dir, module, quiet, false, config);
         }},
    };
    return versions;
}

const SVersion& Version(unsigned major, unsigned minor) {
    for (const SVersion& version : Versions())
        if (version.major == major && version.minor == minor) return version;
    throw std::logic_error("no such version");
}

std::string TestBinaryDir() {
    return std::string(ZU_BINARY_DIR) + "/disk/vddk";
}
std::string LibDir(unsigned major, unsigned minor) {
    return vddksi::VersionDir(TestBinaryDir(), major, minor);
}

// One binding over the stand-in copy of its version, with the stand-in's controls.
struct SBound {
    std::unique_ptr<vddksi::client_t> standin;
    IVddkApi::ptr_t api;
};

SBound Bind(unsigned major, unsigned minor, const std::string& config = "", bool quiet = false) {
    SBound bound;
    const std::string dir = LibDir(major, minor);
    bound.standin = std::make_unique<vddksi::client_t>(vddksi::ModulePath(dir));
    bound.api = Version(major, minor)
                    .create(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), quiet, Utf8ToWide(config));
    return bound;
}

SVddkConnectParams SampleParams(int32_t kind) {
    SVddkConnectParams params;
    params.serverName = "esx.example";
    params.userName = "backup";
    params.password = "p4ss-w0rd";
    params.thumbprint = "AA:BB:CC";
    params.port = 902;
    params.kind = kind;
    params.objectId = "object-1";
    params.snapshotId = "snapshot-2";
    params.datastoreRef = "datastore-3";
    params.vmSpec = "moref=vm-42";
    return params;
}

class VddkLibTest : public testing::Test {
protected:
    vddktest::ScopedMessageConverter m_converter;
};

TEST_F(VddkLibTest, EachBindingInitialisesItsVersion) {
    for (const SVersion& version : Versions()) {
        SCOPED_TRACE(MakeVddkVersionText(version.major, version.minor));
        const std::string dir = LibDir(version.major, version.minor);
        logging::log_capture_t capture;
        SBound bound = Bind(version.major, version.minor, dir + "/my.ini");
        vddksi::client_t& standin = *bound.standin;
        EXPECT_EQ(version.major, standin.init_major());
        EXPECT_EQ(version.minor, standin.init_minor());
        EXPECT_EQ(reinterpret_cast<void*>(&VddkLogFunc), standin.init_callback(0));
        EXPECT_EQ(reinterpret_cast<void*>(&VddkWarnFunc), standin.init_callback(1));
        EXPECT_EQ(reinterpret_cast<void*>(&VddkPanicFunc), standin.init_callback(2));
        EXPECT_EQ(dir, standin.LastText("VixDiskLib_InitEx", 5));
        EXPECT_EQ(dir + "/my.ini", standin.LastText("VixDiskLib_InitEx", 6));
        EXPECT_EQ("VixDiskLib_InitEx\nVixDiskLib_ListTransportModes\n", standin.CallNames());
        EXPECT_EQ(1u, capture.CountLinesWith("Available transport modes: file:san:hotadd:nbdssl:nbd"));
        // The opening line and its " ok." line.
        EXPECT_EQ(2u, capture.CountLinesWith("Loading VDDK library, compatible with version: " +
                                             MakeVddkVersionText(version.major, version.minor)));
        bound.api.reset();
        EXPECT_EQ("VixDiskLib_Exit", std::string(standin.call_name(standin.call_count() - 1)));
        EXPECT_EQ(1u, capture.CountLinesWith("Shutting down VDDK " +
                                             MakeVddkVersionText(version.major, version.minor) + " ok."));
    }
}

TEST_F(VddkLibTest, QuietBindingSilencesTheLibraryAndEmptyPathsGoAsNull) {
    const std::string dir = LibDir(6, 5);
    vddksi::client_t standin(vddksi::ModulePath(dir));
    standin.set_transport_modes(nullptr);
    logging::log_capture_t capture;
    IVddkApi::ptr_t api = CreateVddkLib65(L"", Utf8ToWide(vddksi::ModulePath(dir)), true, L"");
    for (int which = 0; which < 3; ++which)
        EXPECT_EQ(reinterpret_cast<void*>(&VddkSilentLogFunc), standin.init_callback(which));
    EXPECT_EQ("<null>", standin.LastText("VixDiskLib_InitEx", 5));
    EXPECT_EQ("<null>", standin.LastText("VixDiskLib_InitEx", 6));
    EXPECT_EQ(1u, capture.CountLinesWith("Available transport modes: <null>"));
    standin.emit(0, "should not appear", 0);
    EXPECT_EQ(0u, capture.CountLinesWith("should not appear"));
}

TEST_F(VddkLibTest, LibraryMessagesReachTheLogFromAnyThread) {
    SBound bound = Bind(7, 0);
    logging::log_capture_t capture;
    bound.standin->emit(0, "hello from the library", 0);
    bound.standin->emit(1, "warning from elsewhere", 1);
    EXPECT_EQ(1u, capture.CountLinesWith("[vddk] hello from the library"));
    EXPECT_EQ(1u, capture.CountLinesWith("[vddk] warn warning from elsewhere"));
}

TEST_F(VddkLibTest, LoadFailuresNameTheLibrary) {
    const std::string dir = LibDir(6, 0);
    {
        const std::string failure = FailureOf(
            [&] { CreateVddkLib60(Utf8ToWide(dir), Utf8ToWide(dir + "/lib64/none.so"), false, L""); });
        EXPECT_THAT(failure, StartsWith("Dynamic library cannot be loaded. Path to library: [" + dir +
                                        "/lib64/none.so]"));
        EXPECT_THAT(failure, HasSubstr("--tr:Failed to load VDDK library. Version: 6.0, directory: '" + dir +
                                       "', module: '" + dir + "/lib64/none.so', config file: ''"));
    }
    vddksi::client_t standin(vddksi::ModulePath(dir));
    standin.push_result("VixDiskLib_InitEx", 3, 1);
    standin.set_error_text(3, "bad version");
    EXPECT_THAT(
        FailureOf([&] { CreateVddkLib60(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), false, L""); }),
        StartsWith(
            "VDDK error: 3 (bad version). Value: 0x0000000000000003\n--tr:Failed to load VDDK library. "
            "Version: 6.0"));
    EXPECT_EQ(0u, standin.calls_of("VixDiskLib_Exit"));
}

// The 128 bytes a call must have received: fill for the bytes nobody wrote, then the fields.
struct SField {
    size_t offset;
    // A pointer to one of the texts, or an int32 value.
    std::function<const void*(const SVddkConnectParams&)> text;
    int32_t value = 0;
};

std::vector<unsigned char> ExpectedRecord(const SVddkConnectParams& params, unsigned char fill,
                                          const std::vector<SField>& fields) {
    std::vector<unsigned char> bytes(128, fill);
    for (const SField& field : fields) {
        if (field.text) {
            const void* pointer = field.text(params);
            std::memcpy(bytes.data() + field.offset, &pointer, 8);
        } else {
            std::memcpy(bytes.data() + field.offset, &field.value, 4);
        }
    }
    return bytes;
}

SField Text(size_t offset, std::string SVddkConnectParams::*member) {
    return SField{offset,
                  [member](const SVddkConnectParams& p) -> const void* { return (p.*member).c_str(); }};
}
SField Int(size_t offset, int32_t value) {
    return SField{offset, nullptr, value};
}
SField Null(size_t offset) {
    return SField{offset, [](const SVddkConnectParams&) -> const void* { return nullptr; }};
}

TEST_F(VddkLibTest, ConnectionRecordsFollowEachVersionsLayout) {
    using P = SVddkConnectParams;
    const std::vector<SField> layout55 = {
        Text(0, &P::vmSpec), Text(8, &P::serverName), Text(16, &P::thumbprint),
        Int(32, 1),          Text(40, &P::userName),  Text(48, &P::password),
        Int(64, 902)};
    struct SRecordCase {
        unsigned major;
        unsigned minor;
        int32_t kind;
        unsigned char fill;
        std::vector<SField> fields;
    };
    const std::vector<SRecordCase> cases = {
        {5,
         0,
         0,
         0,
         {Text(0, &P::vmSpec), Text(8, &P::serverName), Int(16, 1), Text(24, &P::userName),
          Text(32, &P::password), Int(48, 902)}},
        {5, 5, 0, 0, layout55},
        {6, 0, 0, 0, layout55},
        {6, 5, 0, 0, layout55},
        {6, 7, 0, 0, layout55},
        {8, 0, 0, 0, layout55},
        {6,
         7,
         1,
         VDDKSI_FILL_BYTE,
         {Text(8, &P::serverName), Text(16, &P::thumbprint), Int(32, 1), Text(40, &P::userName),
          Text(48, &P::password), Null(56), Int(64, 902), Int(68, 0), Text(96, &P::objectId),
          Text(104, &P::datastoreRef), Text(112, &P::snapshotId), Int(120, 1)}},
        {7,
         0,
         1,
         VDDKSI_FILL_BYTE,
         {Text(8, &P::serverName), Text(16, &P::thumbprint), Int(32, 1), Text(40, &P::userName),
          Text(48, &P::password), Null(56), Int(64, 902), Int(68, 0), Text(96, &P::objectId),
          Text(104, &P::datastoreRef), Text(112, &P::snapshotId), Int(120, 1)}},
    };
    for (const SRecordCase& test : cases) {
        SCOPED_TRACE(MakeVddkVersionText(test.major, test.minor) + " kind " + std::to_string(test.kind));
        SBound bound = Bind(test.major, test.minor);
        const SVddkConnectParams params = SampleParams(test.kind);
        const std::vector<unsigned char> expected = ExpectedRecord(params, test.fill, test.fields);
        bound.api->PrepareForAccess(params, "vm-42", 10);
        const SVddkConnHandle connection = bound.api->ConnectEx(params, true, "snap-ref", "nbd");
        bound.api->EndAccess(params, "vm-42");
        bound.api->Cleanup(params);
        for (const char* entry : {"VixDiskLib_PrepareForAccess", "VixDiskLib_ConnectEx",
                                  "VixDiskLib_EndAccess", "VixDiskLib_Cleanup"}) {
            SCOPED_TRACE(entry);
            std::vector<unsigned char> captured(128);
            ASSERT_EQ(1, bound.standin->last_record(entry, captured.data()));
            EXPECT_EQ(expected, captured);
        }
        vddksi::client_t& standin = *bound.standin;
        EXPECT_EQ("vm-42", standin.LastText("VixDiskLib_PrepareForAccess", 1));
        EXPECT_EQ("vm-42", standin.LastText("VixDiskLib_EndAccess", 1));
        EXPECT_EQ(1u, standin.call_arg(standin.last_call_of("VixDiskLib_ConnectEx"), 1));
        EXPECT_EQ("snap-ref", standin.LastText("VixDiskLib_ConnectEx", 2));
        EXPECT_EQ("nbd", standin.LastText("VixDiskLib_ConnectEx", 3));
        EXPECT_EQ(0u, standin.call_arg(standin.last_call_of("VixDiskLib_Cleanup"), 1));
        EXPECT_EQ(0u, standin.call_arg(standin.last_call_of("VixDiskLib_Cleanup"), 2));
        bound.api->Disconnect(connection);
        EXPECT_EQ(0u, standin.live("connections"));
    }
}

TEST_F(VddkLibTest, EmptyTextsReachTheLibraryAsNull) {
    SBound bound = Bind(6, 0);
    SVddkConnectParams params = SampleParams(0);
    params.thumbprint.clear();
    params.vmSpec.clear();
    const SVddkConnHandle connection = bound.api->ConnectEx(params, false, "", "");
    vddksi::client_t& standin = *bound.standin;
    EXPECT_EQ(0u, standin.call_arg(standin.last_call_of("VixDiskLib_ConnectEx"), 1));
    EXPECT_EQ("<null>", standin.LastText("VixDiskLib_ConnectEx", 2));
    EXPECT_EQ("<null>", standin.LastText("VixDiskLib_ConnectEx", 3));
    std::vector<unsigned char> record(128);
    ASSERT_EQ(1, standin.last_record("VixDiskLib_ConnectEx", record.data()));
    EXPECT_EQ(std::vector<unsigned char>(8, 0),
              std::vector<unsigned char>(record.begin(), record.begin() + 8));
    EXPECT_EQ(std::vector<unsigned char>(8, 0),
              std::vector<unsigned char>(record.begin() + 16, record.begin() + 24));
    bound.api->PrepareForAccess(params, "", 0);
    EXPECT_EQ("<null>", standin.LastText("VixDiskLib_PrepareForAccess", 1));
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, LibraryRecordsOfStorageObjectsAreFreedInTime) {
    SBound bound = Bind(6, 7);
    vddksi::client_t& standin = *bound.standin;
    const SVddkConnectParams params = SampleParams(1);
    bound.api->PrepareForAccess(params, "object-1", 0);
    EXPECT_EQ(1u, standin.live("params"));
    bound.api->EndAccess(params, "object-1");
    EXPECT_EQ(1u, standin.live("params"));
    EXPECT_EQ(1u, standin.calls_of("VixDiskLib_FreeConnectParams"));
    EXPECT_EQ(std::string(8, static_cast<char>(VDDKSI_FILL_BYTE)), [&] {
        std::string record(128, '\0');
        standin.last_record("VixDiskLib_EndAccess", record.data());
        return record.substr(0, 8);
    }());
    EXPECT_THAT(
        FailureOf([&] { bound.api->PrepareForAccess(SampleParams(2), "x", 0); }),
        StartsWith("CVddkLib67Base<6,7>::GetVixConnectParams connectParams isn't initialized\n--tr:Failed to "
                   "prepare object 'x' for access"));
    standin.push_result("VixDiskLib_AllocateConnectParams", 0, 1);
    EXPECT_THAT(FailureOf([&] { bound.api->Cleanup(params); }),
                StartsWith("VixDiskLib_AllocateConnectParams() failed to allocate connection parameters"));
    bound.api.reset();
    EXPECT_EQ(0u, standin.params_live_at_exit());
    EXPECT_EQ(0u, standin.live("params"));
}

TEST_F(VddkLibTest, LibraryErrorsBecomeTexts) {
    struct SErrorCase {
        uint64_t code;
        const char* text;  // what the library gives for it (nullptr: nothing)
        std::string expected;
    };
    const std::vector<SErrorCase> cases = {
        {3, nullptr, "VDDK error: 3. Value: 0x0000000000000003"},
        {3, "", "VDDK error: 3. Value: 0x0000000000000003"},
        {3, "One of the parameters was invalid",
         "VDDK error: 3 (One of the parameters was invalid). Value: 0x0000000000000003"},
        {0x1234500000003ull, "qualified", "VDDK error: 3 (qualified). Value: 0x0001234500000003"},
        {0xABCDEF, nullptr, "VDDK error: 52719. Value: 0x0000000000abcdef"},
    };
    SBound bound = Bind(6, 5);
    vddksi::client_t& standin = *bound.standin;
    for (const SErrorCase& test : cases) {
        SCOPED_TRACE(test.expected);
        standin.set_error_text(test.code, test.text);
        standin.push_result("VixDiskLib_Open", test.code, 1);
        EXPECT_EQ(test.expected + "\n--tr:Failed to open virtual disk [ds] a.vmdk (flags: 4)",
                  FailureOf([&] { bound.api->Open(SVddkConnHandle{}, "[ds] a.vmdk", 4); }));
        EXPECT_EQ(0u, standin.live("texts"));
    }
}

// Counts the after-close slot of a 6.0 binding.
class CCountingLib60 : public CVddkLib60 {
public:
    using CVddkLib60::CVddkLib60;
    int afterClose = 0;

protected:
    void AfterClose(SVddkDiskHandle) override { ++afterClose; }
};

TEST_F(VddkLibTest, DisksOpenSizeReadWriteAndClose) {
    const std::string dir = LibDir(6, 0);
    vddksi::client_t standin(vddksi::ModulePath(dir));
    CCountingLib60 lib(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), false, L"");
    standin.add_disk("[ds] vm/disk.vmdk", 2048, "san");
    const SVddkConnHandle connection = lib.ConnectEx(SampleParams(0), true, "", "");
    const SVddkDiskHandle disk = lib.Open(connection, "[ds] vm/disk.vmdk", 4);
    EXPECT_EQ(4u, standin.call_arg(standin.last_call_of("VixDiskLib_Open"), 2));
    EXPECT_EQ(1048576u, lib.GetDiskSize(disk));
    EXPECT_EQ(0u, standin.live("infos"));
    EXPECT_EQ("san", lib.GetTransportMode(disk));

    std::vector<unsigned char> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    lib.Write(disk, 10, 2, data.data());
    std::vector<unsigned char> back(1024);
    lib.Read(disk, 10, 2, back.data());
    EXPECT_EQ(data, back);
    std::vector<unsigned char> stored(1024);
    ASSERT_EQ(1, standin.read_disk("[ds] vm/disk.vmdk", 10 * 512, stored.data(), stored.size()));
    EXPECT_EQ(data, stored);
    EXPECT_EQ(
        "VDDK error: 7. Value: 0x0000000000000007\n--tr:Failed to read from a virtual disk. Start sector: "
        "2047, length: 2",
        FailureOf([&] { lib.Read(disk, 2047, 2, back.data()); }));

    standin.push_result("VixDiskLib_GetInfo", 5, 1);
    EXPECT_EQ(
        "VDDK error: 5. Value: 0x0000000000000005\n--tr:Failed to retrieve information about a virtual disk",
        FailureOf([&] { lib.GetDiskSize(disk); }));
    EXPECT_EQ(1u, standin.calls_of("VixDiskLib_FreeInfo"));

    standin.push_result("VixDiskLib_Close", 3, 1);
    EXPECT_EQ("VDDK error: 3. Value: 0x0000000000000003\n--tr:Failed to close virtual disk",
              FailureOf([&] { lib.Close(disk); }));
    EXPECT_EQ(0, lib.afterClose);
    lib.Close(disk);
    EXPECT_EQ(1, lib.afterClose);
    lib.Disconnect(connection);
    EXPECT_EQ(0u, standin.live("disks"));
}

TEST_F(VddkLibTest, TransportModeMayBeMissing) {
    SBound bound = Bind(6, 7);
    bound.standin->add_disk("d", 8, nullptr);
    const SVddkConnHandle connection = bound.api->ConnectEx(SampleParams(0), true, "", "");
    const SVddkDiskHandle disk = bound.api->Open(connection, "d", 0);
    EXPECT_EQ("", bound.api->GetTransportMode(disk));
    EXPECT_FALSE(bound.api->IsAsyncIoEnabled(disk));
    bound.api->Close(disk);
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, OlderVersionsRefuseWhatTheyLackWithoutALibraryCall) {
    SBound bound = Bind(6, 0);
    vddksi::client_t& standin = *bound.standin;
    standin.clear_calls();
    auto task = boost::make_shared<vddktest::CRecordingTask>();
    char buffer[512];
    EXPECT_EQ("GetAllocatedBlocks is not supported for VDDK 6.0",
              FailureOf([&] { bound.api->GetAllocatedBlocks(SVddkDiskHandle{}, 0, 8, 1); }));
    EXPECT_EQ("Async Read is not supported for VDDK 6.0",
              FailureOf([&] { bound.api->ReadAsync(SVddkDiskHandle{}, 0, 1, buffer, task); }));
    EXPECT_EQ("Async Write is not supported for VDDK 6.0",
              FailureOf([&] { bound.api->WriteAsync(SVddkDiskHandle{}, 0, 1, buffer, task); }));
    EXPECT_FALSE(bound.api->IsAsyncIoEnabled(SVddkDiskHandle{}));
    EXPECT_EQ("", standin.CallNames());
    EXPECT_EQ(0, task->Calls());
}

TEST_F(VddkLibTest, AllocatedBlocksKeepTheLibrarysOrder) {
    SBound bound = Bind(8, 0);
    vddksi::client_t& standin = *bound.standin;
    standin.add_disk("full", 8192, "nbd");
    standin.add_block("full", 4096, 64);
    standin.add_block("full", 0, 128);
    standin.add_disk("empty", 8192, "nbd");
    const SVddkConnHandle connection = bound.api->ConnectEx(SampleParams(0), true, "", "");
    const SVddkDiskHandle full = bound.api->Open(connection, "full", 0);
    const SVddkDiskHandle empty = bound.api->Open(connection, "empty", 0);
    EXPECT_EQ((std::vector<SVddkBlock>{{4096, 64}, {0, 128}}),
              bound.api->GetAllocatedBlocks(full, 0, 8192, 128));
    const uint64_t query = standin.last_call_of("VixDiskLib_QueryAllocatedBlocks");
    EXPECT_EQ(8192u, standin.call_arg(query, 2));
    EXPECT_EQ(128u, standin.call_arg(query, 3));
    EXPECT_TRUE(bound.api->GetAllocatedBlocks(empty, 0, 8192, 128).empty());
    EXPECT_EQ(2u, standin.calls_of("VixDiskLib_FreeBlockList"));
    EXPECT_EQ(0u, standin.live("lists"));
    standin.push_result("VixDiskLib_QueryAllocatedBlocks", 3, 1);
    EXPECT_EQ(
        "VDDK error: 3. Value: 0x0000000000000003\n--tr:Failed to get allocated blocks list for a virtual "
        "disk",
        FailureOf([&] { bound.api->GetAllocatedBlocks(full, 0, 8192, 128); }));
    bound.api->Close(full);
    bound.api->Close(empty);
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, AsynchronousTransfersTellTheirTaskOnce) {
    SBound bound = Bind(6, 7);
    vddksi::client_t& standin = *bound.standin;
    standin.add_disk("d", 64, "nbdssl");
    std::vector<unsigned char> pattern(1024, 0x5C);
    ASSERT_EQ(1, standin.write_disk("d", 512, pattern.data(), pattern.size()));
    const SVddkConnHandle connection = bound.api->ConnectEx(SampleParams(0), true, "", "");
    const SVddkDiskHandle disk = bound.api->Open(connection, "d", 0);
    const uint64_t me = vddktest::ThreadId();

    // Queued: completed later, once, on the library's thread.
    std::vector<unsigned char> buffer(1024);
    auto queued = boost::make_shared<vddktest::CRecordingTask>();
    bound.api->ReadAsync(disk, 1, 2, buffer.data(), queued);
    queued->Wait();
    standin.wait_async_idle();
    EXPECT_EQ(1, queued->Calls());
    EXPECT_TRUE(queued->Completed());
    EXPECT_EQ(standin.async_thread(), queued->Thread());
    EXPECT_NE(me, queued->Thread());
    EXPECT_EQ(pattern, buffer);

    // A queued completion with an error above 65535.
    standin.push_completion(0x10003);
    auto failing = boost::make_shared<vddktest::CRecordingTask>();
    bound.api->WriteAsync(disk, 0, 1, buffer.data(), failing);
    failing->Wait();
    EXPECT_EQ("VDDK async operation error: 3. Value: 0x0000000000010003", failing->Failure());

    // Done at once by the library: told before the call returns, on the caller's thread.
    standin.set_async_mode(1);
    auto atOnce = boost::make_shared<vddktest::CRecordingTask>();
    bound.api->WriteAsync(disk, 4, 2, pattern.data(), atOnce);
    EXPECT_EQ(1, atOnce->Calls());
    EXPECT_TRUE(atOnce->Completed());
    EXPECT_EQ(me, atOnce->Thread());

    // Refused by the library.
    standin.push_result("VixDiskLib_WriteAsync", 3, 1);
    auto refused = boost::make_shared<vddktest::CRecordingTask>();
    bound.api->WriteAsync(disk, 0, 1, buffer.data(), refused);
    EXPECT_EQ(1, refused->Calls());
    EXPECT_EQ("VDDK async operation error: 3. Value: 0x0000000000000003", refused->Failure());

    bound.api->Close(disk);
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, ATaskThatThrowsIsLoggedAndTheLibraryGoesOn) {
    SBound bound = Bind(7, 0);
    vddksi::client_t& standin = *bound.standin;
    standin.add_disk("d", 8, "nbd");
    const SVddkConnHandle connection = bound.api->ConnectEx(SampleParams(0), true, "", "");
    const SVddkDiskHandle disk = bound.api->Open(connection, "d", 0);
    logging::log_capture_t capture;
    char buffer[512];
    auto throwing = boost::make_shared<vddktest::CRecordingTask>();
    throwing->ThrowWhenTold();
    bound.api->ReadAsync(disk, 0, 1, buffer, throwing);
    auto next = boost::make_shared<vddktest::CRecordingTask>();
    bound.api->ReadAsync(disk, 1, 1, buffer, next);
    next->Wait();
    standin.wait_async_idle();
    EXPECT_EQ(1, throwing->Calls());
    EXPECT_TRUE(next->Completed());
    EXPECT_EQ(2u, standin.completions());
    EXPECT_EQ(1u, capture.CountLinesWith("Exception in VDDK async io callback"));
    bound.api->Close(disk);
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, BadCallbackDataIsOnlyLogged) {
    logging::log_capture_t capture;
    SVddkAsyncIoCallbackData forged;
    auto task = boost::make_shared<vddktest::CRecordingTask>();
    forged.task = task;
    forged.signature = 77;
    VddkAsyncIoCallback(&forged, 0);
    EXPECT_EQ(0, task->Calls());
    EXPECT_EQ(1u, capture.CountLinesWith("Invalid VDDK async io callback data signature: 77"));
}

TEST_F(VddkLibTest, AsynchronousTransfersOnlyOverNetworkModes) {
    SBound bound = Bind(6, 7);
    vddksi::client_t& standin = *bound.standin;
    const std::vector<std::pair<const char*, bool>> cases = {
        {"nbd", true}, {"nbdssl", true}, {"NBD", false}, {"", false}, {"hotadd", false}, {"nbd ", false}};
    const SVddkConnHandle connection = bound.api->ConnectEx(SampleParams(0), true, "", "");
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(mode);
        standin.add_disk("d", 8, mode);
        const SVddkDiskHandle disk = bound.api->Open(connection, "d", 0);
        EXPECT_EQ(expected, bound.api->IsAsyncIoEnabled(disk));
        bound.api->Close(disk);
    }
    bound.api->Disconnect(connection);
}

TEST_F(VddkLibTest, NewerLibraryWithoutABlockQueryIsRefusedAfterItsExit) {
    const std::string dir = vddksi::WithoutQueryDir();
    vddksi::client_t standin(vddksi::ModulePath(dir));
    const std::string failure =
        FailureOf([&] { CreateVddkLib67(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), false, L""); });
    EXPECT_THAT(failure, StartsWith("Failed to load VixDiskLib_QueryAllocatedBlocks."));
    EXPECT_THAT(failure, HasSubstr("\n--tr:Failed to initialize VDDK 6.7 (async I/O)"));
    EXPECT_EQ("VixDiskLib_InitEx\nVixDiskLib_ListTransportModes\nVixDiskLib_Exit\n", standin.CallNames());
}

// The installation's fixed places, not the directory the library was loaded from.
TEST_F(VddkLibTest, FipsModePointsOpenSslAtTheInstallationsPlaces) {
    // The environment is the process's: the change is made in a child, started afresh since the
    // log and the stand-in may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = LibDir(8, 0);
    EXPECT_EXIT(
        {
            ::setenv("OPENSSL_CONF", "/elsewhere/openssl.cnf", 1);
            ::unsetenv("OPENSSL_MODULES");
            IVddkApi::ptr_t plain =
                CreateVddkLib80(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), true, false, L"");
            const bool untouched = std::string(::getenv("OPENSSL_CONF")) == "/elsewhere/openssl.cnf" &&
                                   ::getenv("OPENSSL_MODULES") == nullptr;
            plain.reset();
            IVddkApi::ptr_t fips =
                CreateVddkLib80(Utf8ToWide(dir), Utf8ToWide(vddksi::ModulePath(dir)), true, true, L"");
            const bool set =
                std::string(::getenv("OPENSSL_CONF")) == "/opt/orsel/transport/vddk_8_0/openssl.cnf" &&
                std::string(::getenv("OPENSSL_MODULES")) == "/opt/orsel/transport/vddk_8_0/lib64";
            fips.reset();
            ::_exit(untouched && set ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(VddkLibTest, ThePasswordStaysOutOfTextsAndIsWipedWithItsRecord) {
    SBound bound = Bind(6, 5);
    logging::log_capture_t capture;
    const SVddkConnectParams params = SampleParams(0);
    bound.standin->push_result("VixDiskLib_ConnectEx", 3, 1);
    bound.standin->push_result("VixDiskLib_PrepareForAccess", 3, 1);
    const std::string failures = FailureOf([&] { bound.api->ConnectEx(params, true, "", ""); }) +
                                 FailureOf([&] { bound.api->PrepareForAccess(params, "vm", 0); });
    EXPECT_THAT(failures, HasSubstr("Failed to connect"));
    EXPECT_THAT(failures, Not(HasSubstr(params.password)));
    EXPECT_THAT(capture.GetText(), Not(HasSubstr(params.password)));

    alignas(SVddkConnectParams) unsigned char storage[sizeof(SVddkConnectParams)];
    auto* held = new (storage) SVddkConnectParams();
    held->password = "short-pw";  // held inside the object itself
    held->~SVddkConnectParams();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(std::string::npos, bytes.find("short-pw"));
}

}  // namespace
