// The file-system exports of the shipped library through the stand-in host: every export's
// null-argument texts and failure values, the exports that answer without a path, the ones that
// always fail, and the release exports given null.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using testhost::err_info_t;
using testhost::err_slot_t;
using testhost::log_line_t;
using testhost::plugin_host_t;
using testhost::zu_exports_t;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stand-ins for the host's arguments: the checks under test come before any of them is read.
int g_fsStandIn = 0;
// Points at a plain int, not at a handle object, so it may only go to calls that end before the
// handle is used: a refused argument, an unsupported export or a fixed answer.
const ZuFsHandle kFsArg = reinterpret_cast<ZuFsHandle>(&g_fsStandIn);
const ZuFileHandle kFileArg = reinterpret_cast<ZuFileHandle>(&g_fsStandIn);
// Also passed with real handles further down, where it is parsed: its lower-case "oplog" is
// accepted as a type, and the call then fails at the queue lookup.
constexpr char kPathArg[] = "mongoFS://oplog/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/oplog_0.bson";
// Not const, because the exports take it as an output pointer. The table's calls share it, and no
// test reads its value.
uint64_t g_sizeArg = 0;
char g_bufferArg[16];
const ZuSymLinkInfo kLinkArg{};
const ZuFileInfo kFileInfoArg{};

// The argument at `index`, or null when it is the one under test.
template <class T>
T ArgOrNull(int nullIndex, int index, T value) {
    // T{} is null for the pointer types used here. With nullIndex 1, index 0 keeps its value and
    // index 1 becomes null; with -1 nothing matches, since indexes start at 0.
    return nullIndex == index ? T{} : value;
}

// One export: the arguments it tests, in order, and a call with the argument `nullIndex` null (-1:
// none) that answers whether the export returned its failure value.
struct fs_export_entry_t {
    // Opens both the expected text and the test's label, so it must be spelled exactly as the
    // export spells itself in its messages.
    const char* name;
    // A position in this list is the nullIndex that `call` understands. The two must agree, or a
    // case would null one argument and expect the text of another.
    std::vector<const char*> args;
    // For an export that returns nothing the lambda answers true, which leaves the record and the
    // log line as the only evidence of the refusal.
    std::function<bool(const zu_exports_t&, int nullIndex, ZuErrInfo**)> call;
};

// To add an export, list only the arguments it refuses when null. ppErrInfo is left out, because
// FsArgCases adds that case for every entry.
const std::vector<fs_export_entry_t>& FsExportEntries() {
    // The test cases keep pointers to these elements, so the vector has to outlive them and never
    // change. A const local static gives both, and is built on the first call.
    static const std::vector<fs_export_entry_t> entries = {
        {"ZuGetFsOperationsInfo",
         {},
         [](auto& api, int, auto pp) { return api.ZuGetFsOperationsInfo(nullptr, pp) == nullptr; }},
        {"ZuCreateFsOperations",
         {"pFsConfig"},
         [](auto& api, int n, auto pp) {
             // Index 0 is the second parameter here: indexes count the entries of `args`, not the
             // parameters. The plug-in handle is null in every case and must not draw a refusal of
             // its own.
             return api.ZuCreateFsOperations(nullptr, ArgOrNull<const void*>(n, 0, kPathArg), pp) == nullptr;
         }},
        {"ZuCreateDir",
         {"fsHandle", "path"},
         [](auto& api, int n, auto pp) {
             api.ZuCreateDir(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), pp);
             return true;
         }},
        {"ZuDeleteDir",
         {"fsHandle", "path"},
         [](auto& api, int n, auto pp) {
             // The null and the 1 fill parameters that `args` does not list, so no case expects a
             // text about them.
             api.ZuDeleteDir(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), nullptr, 1, pp);
             return true;
         }},
        {"ZuIsObjectExist",
         {"fsHandle", "path"},
         [](auto& api, int n, auto pp) {
             return api.ZuIsObjectExist(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                        pp) == 0;
         }},
        {"ZuCreateEmptyFileItem",
         {"fsHandle", "path"},
         [](auto& api, int n, auto pp) {
             api.ZuCreateEmptyFileItem(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), pp);
             return true;
         }},
        {"ZuRemoveFile",
         {"fsHandle", "path"},
         [](auto& api, int n, auto pp) {
             api.ZuRemoveFile(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), pp);
             return true;
         }},
        {"ZuIsRenameSupported",
         {"fsHandle"},
         [](auto& api, int n, auto pp) { return api.ZuIsRenameSupported(ArgOrNull(n, 0, kFsArg), pp) == 0; }},
        {"ZuMergePath",
         {"fsHandle", "path", "subPath", "pResultSize"},
         [](auto& api, int n, auto pp) {
             // Four entries make this the longest list: nullIndex 2 nulls only "sub" and must be
             // reported as subPath, while 3 nulls the size pointer and must be reported as
             // pResultSize.
             return api.ZuMergePath(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                    ArgOrNull<const char*>(n, 2, "sub"), ArgOrNull(n, 3, &g_sizeArg),
                                    pp) == nullptr;
         }},
        {"ZuGetSymLinkInfo",
         {"fsHandle", "filePath"},
         [](auto& api, int n, auto pp) {
             return api.ZuGetSymLinkInfo(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                         pp) == nullptr;
         }},
        {"ZuCreateSymLink",
         {"fsHandle", "filePath", "pLinkInfo"},
         [](auto& api, int n, auto pp) {
             api.ZuCreateSymLink(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                 ArgOrNull(n, 2, &kLinkArg), pp);
             return true;
         }},
        {"ZuGetFileMetadata",
         {"fsHandle", "filePath"},
         [](auto& api, int n, auto pp) {
             // The 0 is passed by value and has no null form, so it takes no index.
             return api.ZuGetFileMetadata(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), 0,
                                          pp) == nullptr;
         }},
        {"ZuSetFileMetadata",
         {"fsHandle", "filePath", "pFileInfo"},
         [](auto& api, int n, auto pp) {
             api.ZuSetFileMetadata(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                   ArgOrNull(n, 2, &kFileInfoArg), pp);
             return true;
         }},
        {"ZuEnumerateDirectoryContent",
         {"fsHandle", "dirPath", "pFileInfoSize"},
         [](auto& api, int n, auto pp) {
             return api.ZuEnumerateDirectoryContent(ArgOrNull(n, 0, kFsArg),
                                                    ArgOrNull<const char*>(n, 1, kPathArg),
                                                    ArgOrNull(n, 2, &g_sizeArg), pp) == nullptr;
         }},
        {"ZuOpenFile4Read",
         {"fsHandle", "filePath"},
         [](auto& api, int n, auto pp) {
             return api.ZuOpenFile4Read(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                        pp) == nullptr;
         }},
        {"ZuOpenFile4ReadWithoutWriteShare",
         {"fsHandle", "filePath"},
         [](auto& api, int n, auto pp) {
             return api.ZuOpenFile4ReadWithoutWriteShare(
                        ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg), pp) == nullptr;
         }},
        {"ZuOpenDisk4Read",
         {"fsHandle", "filePath"},
         [](auto& api, int n, auto pp) {
             return api.ZuOpenDisk4Read(ArgOrNull(n, 0, kFsArg), ArgOrNull<const char*>(n, 1, kPathArg),
                                        pp) == nullptr;
         }},
        {"ZuFileReadBytes",
         {"fileHandle", "pBuf"},
         [](auto& api, int n, auto pp) {
             // The length 4 stays within the 16 bytes of g_bufferArg. A null buffer has to be
             // refused even though the handle beside it is not null.
             return api.ZuFileReadBytes(ArgOrNull(n, 0, kFileArg), ArgOrNull<void*>(n, 1, g_bufferArg), 4,
                                        pp) == 0;
         }},
        {"ZuFileGetSize",
         {"fileHandle"},
         [](auto& api, int n, auto pp) { return api.ZuFileGetSize(ArgOrNull(n, 0, kFileArg), pp) == 0; }},
        {"ZuFileGetPath",
         {"fileHandle", "pOutSize"},
         [](auto& api, int n, auto pp) {
             return api.ZuFileGetPath(ArgOrNull(n, 0, kFileArg), ArgOrNull(n, 1, &g_sizeArg), pp) == nullptr;
         }},
        {"ZuFileSeekTo",
         {"fileHandle"},
         [](auto& api, int n, auto pp) {
             return api.ZuFileSeekTo(ArgOrNull(n, 0, kFileArg), 5, 0, pp) == 0;
         }},
        {"ZuFileFinishRead",
         {"fileHandle"},
         [](auto& api, int n, auto pp) {
             api.ZuFileFinishRead(ArgOrNull(n, 0, kFileArg), pp);
             return true;
         }},
    };
    return entries;
}

// One refusal to provoke: which export, which argument is null, and the exact message expected in
// both the record and the log.
struct fs_arg_case_t {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    std::string label;
    // Not owned; points into the static table of FsExportEntries.
    const fs_export_entry_t* entry;
    int nullIndex;  // -1: ppErrInfo
    std::string text;
    // Lets the test framework print a failing parameter by its label instead of dumping its bytes.
    friend std::ostream& operator<<(std::ostream& out, const fs_arg_case_t& c) { return out << c.label; }
};

// Each entry yields one case for ppErrInfo plus one for each listed argument:
// ZuGetFsOperationsInfo gives one, ZuMergePath five.
std::vector<fs_arg_case_t> FsArgCases() {
    std::vector<fs_arg_case_t> cases;
    // The loop variable must stay a reference, because its address is stored in the case. A copy
    // would leave that pointer dangling after the iteration.
    for (const fs_export_entry_t& entry : FsExportEntries()) {
        const std::string name = entry.name;
        // The wording differs from the other arguments: "argument is null" here, "argument is not
        // initialized" below.
        cases.push_back({name + "_ppErrInfo", &entry, -1, name + ": ppErrInfo argument is null"});
        // For ZuMergePath, i = 2 gives the label "ZuMergePath_subPath" and the text "ZuMergePath:
        // subPath argument is not initialized".
        for (int i = 0; i < static_cast<int>(entry.args.size()); ++i)
            cases.push_back({name + "_" + entry.args[i], &entry, i,
                             name + ": " + entry.args[i] + " argument is not initialized"});
    }
    return cases;
}

class FsExportHostTest : public ::testing::Test {
protected:
    // The log is cleared after Init so that the exact log comparisons in the tests see only what
    // their own calls wrote.
    FsExportHostTest() {
        host.Init();
        host.ClearLog();
    }
    // The member order matters: the directory exists before the variable that names a path in it,
    // and the variable is set before the constructor body starts the host. Destruction runs the
    // other way round.
    testsupport::TempDir dir{"zu_fs_exports"};
    // The fixture never creates this file, so the variable names a path with nothing behind it.
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    plugin_host_t host;
};

class FsExportNullArgs : public FsExportHostTest, public ::testing::WithParamInterface<fs_arg_case_t> {};

// The first null argument is named in a record and the same log line, and the export returns its
// failure value; a null ppErrInfo is only logged.
TEST_P(FsExportNullArgs, RefusesWithItsText) {
    const fs_arg_case_t& c = GetParam();
    err_slot_t slot(host.Api());
    // The marker shows whether the slot was touched: it must survive when ppErrInfo is null, and
    // otherwise the record must have taken its place.
    slot.PlantMarker();
    const bool failureValue = c.entry->call(host.Api(), c.nullIndex, c.nullIndex < 0 ? nullptr : slot.Out());
    EXPECT_TRUE(failureValue);
    if (c.nullIndex < 0)
        EXPECT_TRUE(slot.HoldsMarker());
    else
        EXPECT_EQ(slot.Take(), (err_info_t{-1, c.text, 0}));
    // An exact match, so a second line from a later check or from the export's body would fail the
    // test too.
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, c.text}));
}

INSTANTIATE_TEST_SUITE_P(Exports, FsExportNullArgs, ::testing::ValuesIn(FsArgCases()),
                         [](const auto& info) { return info.param.label; });

// The call takes no null index, because the answer must be the same whatever the other arguments
// are.
struct not_implemented_case_t {
    const char* name;
    std::function<bool(const zu_exports_t&, ZuErrInfo**)> call;  // true: the failure value came back
    friend std::ostream& operator<<(std::ostream& out, const not_implemented_case_t& c) {
        return out << c.name;
    }
};

class FsExportNotImplemented : public FsExportHostTest,
                               public ::testing::WithParamInterface<not_implemented_case_t> {};

// Whatever the other arguments, a record and a log line "<export>: not implemented"; a null last
// argument is refused like everywhere else rather than written through.
TEST_P(FsExportNotImplemented, FailsWithItsText) {
    const not_implemented_case_t& c = GetParam();
    err_slot_t slot(host.Api());
    // The first call has a slot and must leave a record. The second passes null and must log the
    // ppErrInfo refusal instead of "not implemented", which is why the two expected lines differ.
    EXPECT_TRUE(c.call(host.Api(), slot.Out()));
    const std::string text = std::string(c.name) + ": not implemented";
    EXPECT_EQ(slot.Take(), (err_info_t{-1, text, 0}));
    EXPECT_TRUE(c.call(host.Api(), nullptr));
    EXPECT_THAT(host.LogLines(),
                ElementsAre(log_line_t{0, text},
                            log_line_t{0, std::string(c.name) + ": ppErrInfo argument is null"}));
}

INSTANTIATE_TEST_SUITE_P(
    Exports, FsExportNotImplemented,
    ::testing::Values(
        not_implemented_case_t{
            "ZuOpenFile4Write",
            [](auto& api, auto pp) { return api.ZuOpenFile4Write(kFsArg, kPathArg, 0, pp) == nullptr; }},
        not_implemented_case_t{"ZuCreateNewFile",
                               [](auto& api, auto pp) {
                                   // Null pointers on purpose: the text must still be "not
                                   // implemented", not one about a null argument.
                                   return api.ZuCreateNewFile(nullptr, nullptr, 1, nullptr, pp) == nullptr;
                               }},
        not_implemented_case_t{
            "ZuFileWriteBytes",
            [](auto& api, auto pp) { return api.ZuFileWriteBytes(kFileArg, g_bufferArg, 4, pp) == 0; }},
        not_implemented_case_t{"ZuFileWriteZeroes",
                               [](auto& api, auto pp) { return api.ZuFileWriteZeroes(nullptr, 4, pp) == 0; }},
        not_implemented_case_t{"ZuFileGetOffset",
                               [](auto& api, auto pp) { return api.ZuFileGetOffset(kFileArg, pp) == 0; }},
        not_implemented_case_t{"ZuFileFlush",
                               [](auto& api, auto pp) {
                                   api.ZuFileFlush(kFileArg, pp);
                                   return true;
                               }},
        not_implemented_case_t{"ZuFileClose",
                               [](auto& api, auto pp) {
                                   api.ZuFileClose(nullptr, pp);
                                   return true;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsExportHostTest, PathPrefixIsANewRecordOnEveryCall) {
    const zu_exports_t& api = host.Api();
    err_slot_t slot(api);
    ZuFsOperationsInfo* first = api.ZuGetFsOperationsInfo(nullptr, slot.Out());
    // Both records are alive at the same time, so different addresses prove separate allocations.
    // Releasing the first one earlier could let its address be reused.
    ZuFsOperationsInfo* second = api.ZuGetFsOperationsInfo(&g_fsStandIn, slot.Out());  // not read
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first->pPathPrefix, second->pPathPrefix);
    EXPECT_STREQ(first->pPathPrefix, "mongoFS://");
    EXPECT_STREQ(second->pPathPrefix, "mongoFS://");
    // Each record is released on its own, and only after its prefix string has been compared.
    api.ZuReleaseFsOperationsInfo(first);
    api.ZuReleaseFsOperationsInfo(second);
    EXPECT_TRUE(slot.IsEmpty());
    EXPECT_THAT(host.LogLines(), IsEmpty());
}

// A handle bound to a null plug-in handle is made, but resolves no path.
TEST_F(FsExportHostTest, FsHandleOfANullPluginHandleResolvesNothing) {
    const zu_exports_t& api = host.Api();
    err_slot_t slot(api);
    ZuFsHandle fs = api.ZuCreateFsOperations(nullptr, "", slot.Out());
    ASSERT_NE(fs, nullptr);
    // The handle's missing plug-in shows only here, at the first use of a path. The 0 carries no
    // reason, so the record has to.
    EXPECT_EQ(api.ZuIsObjectExist(fs, kPathArg, slot.Out()), 0);
    const std::string text = "The fs handle is not bound to a plug-in instance.";
    EXPECT_EQ(slot.Take(), (err_info_t{-1, text, 0}));
    // A failure inside the body is logged as "<export> failed <message>" while the record holds
    // the bare message. The refusals of null arguments use one text for both.
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, "ZuIsObjectExist failed " + text}));
    api.ZuReleaseFsOperations(fs);
}

// Path faults arrive as failures of the export that was given the path.
TEST_F(FsExportHostTest, PathFaultsAreTheExportsFailures) {
    const zu_exports_t& api = host.Api();
    const ZuFsHandle fs = host.CreateFsOperations();
    err_slot_t slot(api);
    const std::string noType = "Operations type is required in path.";
    const std::string badType = "Unknown operations type string: [OPLOG]";
    // The path ends right after "oplog", so no type is found. The next one has further segments
    // but "OPLOG" in capitals, which is refused because the match is case-sensitive.
    EXPECT_EQ(api.ZuOpenFile4Read(fs, "mongoFS://oplog", slot.Out()), nullptr);
    EXPECT_EQ(slot.Take(), (err_info_t{-1, noType, 0}));
    EXPECT_EQ(api.ZuOpenFile4Read(fs, "mongoFS://OPLOG/x/y", slot.Out()), nullptr);
    EXPECT_EQ(slot.Take(), (err_info_t{-1, badType, 0}));
    // An arbitrary start value: it must still be 7 after the failed merge, which shows that the
    // output is not written on failure.
    uint64_t size = 7;
    EXPECT_EQ(api.ZuMergePath(fs, kPathArg, "sub", &size, slot.Out()), nullptr);
    // Taken once and kept, because the log line checked below must repeat the whole message, of
    // which only a part is fixed here.
    const std::optional<err_info_t> unknownQueue = slot.Take();
    ASSERT_TRUE(unknownQueue);
    EXPECT_THAT(unknownQueue->message,
                ::testing::HasSubstr("Failed to get oplog backup queue from fs path."));
    EXPECT_EQ(size, 7u);
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, "ZuOpenFile4Read failed " + noType},
                                             log_line_t{0, "ZuOpenFile4Read failed " + badType},
                                             log_line_t{0, "ZuMergePath failed " + unknownQueue->message}));
    host.ReleaseFsOperations(fs);
}

TEST_F(FsExportHostTest, QuestionsWithAFixedAnswer) {
    const zu_exports_t& api = host.Api();
    EXPECT_EQ(api.ZuIsAsyncIoSupported(), 0);
    EXPECT_EQ(api.ZuIsFileAsyncReadSupported(), 0);
    err_slot_t slot(api);
    slot.PlantMarker();
    // The same 0 is the failure value in the null-argument cases. The untouched marker and the
    // empty log show that here it is a real answer.
    EXPECT_EQ(api.ZuIsRenameSupported(kFsArg, slot.Out()), 0);
    EXPECT_TRUE(slot.HoldsMarker());
    EXPECT_THAT(host.LogLines(), IsEmpty());
}

// Renaming is refused with a record beside the log line, so that it cannot pass for success; with
// nowhere to put the record, the log line alone.
TEST_F(FsExportHostTest, RenameFailsVisibly) {
    const zu_exports_t& api = host.Api();
    const std::string text = "ZuRenameFile: operation not supported";
    err_slot_t slot(api);
    api.ZuRenameFile(kFsArg, "a", "b", slot.Out());
    EXPECT_EQ(slot.Take(), (err_info_t{-1, text, 0}));
    // With every argument null the text is still the same, so neither the handle, the paths nor
    // ppErrInfo gets a refusal of its own, unlike in the "not implemented" exports.
    api.ZuRenameFile(nullptr, nullptr, nullptr, nullptr);
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, text}, log_line_t{0, text}));
}

TEST_F(FsExportHostTest, ReleaseExportsAcceptNullSilently) {
    const zu_exports_t& api = host.Api();
    api.ZuReleaseFsOperationsInfo(nullptr);
    api.ZuReleaseFsOperations(nullptr);
    api.ZuReleaseFileInfo(nullptr);
    // The count of 3 beside a null list must not make the export walk the list.
    api.ZuReleaseFileInfoList(nullptr, 3);
    api.ZuReleaseSymLinkInfo(nullptr);
    api.ZuReleaseFileHandle(nullptr);
    EXPECT_THAT(host.LogLines(), IsEmpty());
}

}  // namespace
