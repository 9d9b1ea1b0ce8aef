// ZuDispatch through the stand-in host: argument checks, method names, the input XML, the output
// text and the host log line of every command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "cmdargs/feature_set.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"
#include "xml/testing/repeat_text.h"
#include "xml/xml_documents.h"
#include "xml/xml_nesting.h"
#include "xml/xml_node.h"
#include "xml/xml_print.h"

namespace {

using testhost::err_info_t;
using testhost::err_slot_t;
using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// "InitMongoLog" without its required logPath: a command that fails in its handler.
constexpr char kNoArguments[] = "<PQXCommandArgs/>";

class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        host.Init();
        host.ClearLog();
    }

    // One raw call; the output text is taken and released when the call succeeded.
    struct raw_result_t {
        int32_t result = 0;
        std::optional<err_info_t> record;
        bool outputTouched = false;
        std::string output;
        uint64_t size = 0;
    };
    raw_result_t Call(const char* method, const char* xml) {
        raw_result_t r;
        err_slot_t slot(api);
        char marker = 0;
        char* out = &marker;
        uint64_t size = 0xdeadbeef;
        r.result = api.ZuDispatch(host.Handle(), method, xml, &out, &size, slot.Out());
        r.record = slot.Take();
        r.outputTouched = out != &marker || size != 0xdeadbeef;
        if (r.result == 0) {
            r.output = out;
            r.size = size;
            api.ZuReleaseString(out);
        }
        return r;
    }

    testsupport::TempDir dir{"zu_dispatch"};
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    testhost::plugin_host_t host;
    const testhost::zu_exports_t& api = host.Api();
};

// Each null argument has its own text; the first three say "is null", the last three "is a null".
struct dispatch_null_case_t {
    const char* name;
    int nullIndex;  // 0 hplg, 1 pFuncName, 2 pInArgsXml, 3 ppOutArgsXml, 4 pOutSize
    const char* text;
    friend std::ostream& operator<<(std::ostream& out, const dispatch_null_case_t& row) {
        return out << row.name;
    }
};

class DispatchNullArgument : public Dispatch, public ::testing::WithParamInterface<dispatch_null_case_t> {};

TEST_P(DispatchNullArgument, IsReportedWithItsText) {
    const dispatch_null_case_t& row = GetParam();
    const std::string missing = dir / "missing.conf";
    const std::string xml = testhost::HostArgsXml(
        R"(<PQXCommandArgs><Item key="filePath" type="EString" value="{path}"/></PQXCommandArgs>)",
        {{"path", missing}});
    char* out = nullptr;
    uint64_t size = 7;
    err_slot_t slot(api);
    const int32_t result = api.ZuDispatch(
        row.nullIndex == 0 ? nullptr : host.Handle(), row.nullIndex == 1 ? nullptr : "TryReloadConfig",
        row.nullIndex == 2 ? nullptr : xml.c_str(), row.nullIndex == 3 ? nullptr : &out,
        row.nullIndex == 4 ? nullptr : &size, slot.Out());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(slot.Take(), (err_info_t{-1, row.text, 0}));
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, row.text}));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchNullArgument,
    ::testing::Values(dispatch_null_case_t{"hplg", 0, "ZuDispatch: hplg argument is null"},
                      dispatch_null_case_t{"pFuncName", 1, "ZuDispatch: pFuncName argument is null"},
                      dispatch_null_case_t{"pInArgsXml", 2, "ZuDispatch: pInArgsXml argument is a null"},
                      dispatch_null_case_t{"ppOutArgsXml", 3, "ZuDispatch: ppOutArgsXml argument is a null"},
                      dispatch_null_case_t{"pOutSize", 4, "ZuDispatch: pOutSize argument is a null"}),
    [](const ::testing::TestParamInfo<dispatch_null_case_t>& info) { return std::string(info.param.name); });

TEST_F(Dispatch, NullErrorSlotIsOnlyLogged) {
    char* out = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(api.ZuDispatch(nullptr, "TryReloadConfig", kNoArguments, &out, &size, nullptr), -1);
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, "ZuDispatch: ppErrInfo argument is null"}));
    EXPECT_EQ(out, nullptr);
}

// Names match byte for byte: another letter case, a blank, a prefix or an extension match nothing.
TEST_F(Dispatch, OnlyTheExactMethodNameMatches) {
    for (const char* name : {"tryreloadconfig", "TRYRELOADCONFIG", "TryReloadconfig", "TryReloadConfig ",
                             " TryReloadConfig", "TryReloadConfi", "TryReloadConfigX", "", "initMongoLog",
                             "GetOplogQueueLastTS", "createOplogQueue"}) {
        SCOPED_TRACE(std::string("method [") + name + "]");
        host.ClearLog();
        const raw_result_t r = Call(name, kNoArguments);
        const std::string text = std::string("ZuDispatch: method: ") + name + " is not supported";
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.record, (err_info_t{-1, text, 0}));
        EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, text}));
        EXPECT_FALSE(r.outputTouched);
    }
}

// The input is read before the name is looked at, so bad XML is what a call reports even for a
// method that does not exist.
TEST_F(Dispatch, BadInputXmlIsReportedBeforeTheMethod) {
    struct bad_xml_t {
        const char* xml;
        const char* text;  // in the record
    };
    // Arguments nested 200,000 elements deep overflowed the stack inside TinyXML; they are refused
    // before it reads them. At the deepest nesting allowed the text is read and refused as usual.
    const std::string deep = "<PQXCommandArgs>" + xmlpp::xmltest::RepeatText("<a>", 200000);
    const std::string deepest =
        "<PQXCommandArgs>" + xmlpp::xmltest::RepeatText("<a>", xmlpp::kMaxXmlNesting - 1) +
        xmlpp::xmltest::RepeatText("</a>", xmlpp::kMaxXmlNesting - 1) + "</PQXCommandArgs>";
    const std::string tooDeep = "Agent: Failed to parse PQX command arguments: Elements nest deeper than " +
                                std::to_string(xmlpp::kMaxXmlNesting) + " levels (at byte " +
                                std::to_string(16 + 3 * (xmlpp::kMaxXmlNesting - 1)) + ")";
    const bad_xml_t rows[] = {
        {deep.c_str(), tooDeep.c_str()},
        {deepest.c_str(),
         "Agent: Failed to parse PQX command arguments: Unexpected item node (expected: 'Item', received: "
         "'a')"},
        {"not xml at all",
         "Agent: Failed to parse PQX command arguments: Root node 'PQXCommandArgs' is not found"},
        {"", "Agent: Failed to parse PQX command arguments: Root node 'PQXCommandArgs' is not found"},
        {"<PQXCommandArgs><Item key=\"a\" type=\"EString\" value=\"1\"/>",
         "Agent: Failed to parse PQX command arguments: Root node 'PQXCommandArgs' is not found"},
        {"<Args/>", "Agent: Failed to parse PQX command arguments: Root node 'PQXCommandArgs' is not found"},
        {"<PQXCommandArgs><Arg key=\"a\" type=\"EString\" value=\"1\"/></PQXCommandArgs>",
         "Agent: Failed to parse PQX command arguments: Unexpected item node (expected: 'Item', received: "
         "'Arg')"},
        {"<PQXCommandArgs><Item key=\"a\" type=\"estring\" value=\"1\"/></PQXCommandArgs>",
         "Agent: Failed to convert string representation of argument type into enum representation"},
        {"<PQXCommandArgs><Item key=\"a\" type=\"EString\" value=\"~x\"/></PQXCommandArgs>",
         "Failed to parse value (at point: 5): bad sequence"},
    };
    for (const char* method : {"NoSuchMethod", "TryReloadConfig"}) {
        for (const bad_xml_t& row : rows) {
            SCOPED_TRACE(std::string(method) + " with " + std::string(row.xml).substr(0, 100));
            host.ClearLog();
            const raw_result_t r = Call(method, row.xml);
            EXPECT_EQ(r.result, -1);
            ASSERT_TRUE(r.record);
            EXPECT_THAT(r.record->message, HasSubstr(row.text));
            EXPECT_THAT(r.record->message, Not(HasSubstr("is not supported")));
            EXPECT_THAT(r.record->message, Not(HasSubstr("XML error")));
            EXPECT_THAT(host.LogLines(),
                        ElementsAre(log_line_t{0, "ZuDispatch failed: " + r.record->message}));
            EXPECT_FALSE(r.outputTouched);
        }
    }
}

// Runs `body` on a thread of its own whose stack is `bytes` long, as a host's small worker would.
void RunOnAStackOf(size_t bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const auto run = [](void* function) -> void* {
        (*static_cast<std::function<void()>*>(function))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// An argument set whose only item `key` holds `inner` as a nested set, as the writer would put it.
std::string Wrapped(const std::string& key, const std::string& inner) {
    const xmlpp::xml_document_ptr_t document = xmlpp::CreateDocument();
    const xmlpp::CXmlNode item =
        xmlpp::CXmlNode(document).AddChildElement("PQXCommandArgs").AddChildElement("Item");
    item.SetAttribute("key", key);
    item.SetAttribute("type", "EPqxArgs");
    item.SetAttribute("value", pqx::CPQXCommandArgs::SerialValue(pqx::MakeDefaultFeatureSet(), inner));
    return xmlpp::DocumentToString(document);
}

// A host may call on a thread with a small stack. The deepest input the plug-in reads, argument
// sets nested as deep as they may go with the innermost text nested as deep as the XML layer lets
// TinyXML read (an item may hold elements, which the reader ignores), is read and run on a 64 KiB
// stack.
TEST_F(Dispatch, TheDeepestInputIsReadOnA64KiBStack) {
    const size_t inside = xmlpp::kMaxXmlNesting - 2;  // under the root and the item
    std::string text = "<PQXCommandArgs><Item key=\"k\" type=\"EString\" value=\"v\">" +
                       xmlpp::xmltest::RepeatText("<a>", inside) +
                       xmlpp::xmltest::RepeatText("</a>", inside) + "</Item></PQXCommandArgs>";
    for (size_t level = 2; level < pqx::CPQXCommandArgs::kMaxNesting; ++level)
        text = Wrapped("nested", text);
    // The outermost set: the command's own argument beside the nested ones.
    const std::string missing = dir / "missing.conf";
    text = Wrapped("nested", text);
    text.insert(text.find("<Item"), "<Item key=\"filePath\" type=\"EString\" value=\"" + missing + "\"/>");

    raw_result_t r;
    RunOnAStackOf(64 * 1024, [&] { r = Call("TryReloadConfig", text.c_str()); });
    ASSERT_EQ(r.result, 0) << r.record.value_or(err_info_t{}).message;
    EXPECT_EQ(testhost::ParseHostArgs(r.output).at("isSuccess").value, "false");

    // One level more of either kind is refused.
    const raw_result_t deeper = Call("TryReloadConfig", Wrapped("nested", text).c_str());
    EXPECT_THAT(deeper.record.value_or(err_info_t{}).message,
                HasSubstr("Argument sets nest deeper than " +
                          std::to_string(pqx::CPQXCommandArgs::kMaxNesting) + " levels"));
}

// A handler's failure is the call's: record, level-0 line, no output and no level-2 line.
TEST_F(Dispatch, HandlerFailureLeavesTheOutputUntouched) {
    const raw_result_t r = Call("InitMongoLog", kNoArguments);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.record, (err_info_t{-1, "Agent: Argument 'logPath' does not exist", 0}));
    EXPECT_THAT(host.LogLines(),
                ElementsAre(log_line_t{0, "ZuDispatch failed: Agent: Argument 'logPath' does not exist"}));
    EXPECT_FALSE(r.outputTouched);
}

// A successful call returns the output's XML with its length and writes exactly one level-2 line
// with both argument sets' debug texts.
TEST_F(Dispatch, SuccessReturnsTheOutputAndLogsOneLine) {
    const std::string missing = dir / "missing.conf";
    const std::string xml = testhost::HostArgsXml(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PQXCommandArgs>
    <Item value="{path}" type="EString" key="filePath"/>
</PQXCommandArgs>
)",
        {{"path", missing}});
    const raw_result_t r = Call("TryReloadConfig", xml.c_str());
    ASSERT_EQ(r.result, 0) << r.record.value_or(err_info_t{}).message;
    EXPECT_FALSE(r.record);
    EXPECT_EQ(r.size, r.output.size());
    const testhost::host_args_t out = testhost::ParseHostArgs(r.output);
    ASSERT_EQ(out.size(), 1u) << r.output;
    EXPECT_EQ(out.at("isSuccess").type, "EBoolean");
    EXPECT_EQ(out.at("isSuccess").value, "false");
    EXPECT_THAT(
        host.LogLines(),
        ElementsAre(log_line_t{2,
                               "ZuDispatch: invoke method: TryReloadConfig; input arguments:   "
                               "(EString) filePath = " +
                                   missing + "\n; output arguments:   (EBoolean) isSuccess = false\n"}));
}

// Commands without output keys return the XML of an empty set.
TEST_F(Dispatch, EmptyOutputIsAnEmptySet) {
    const std::string xml = testhost::HostArgsXml(
        R"(<PQXCommandArgs><Item key="logPath" type="EString" value="{path}"/></PQXCommandArgs>)",
        {{"path", dir / "logs/plugin.log"}});
    const raw_result_t r = Call("InitMongoLog", xml.c_str());
    ASSERT_EQ(r.result, 0) << r.record.value_or(err_info_t{}).message;
    EXPECT_EQ(r.size, r.output.size());
    EXPECT_THAT(testhost::ParseHostArgs(r.output), IsEmpty());
    EXPECT_THAT(r.output, StartsWith("<PQXCommandArgs"));
    const std::vector<log_line_t> lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_THAT(lines[0].text, StartsWith("ZuDispatch: invoke method: InitMongoLog; input arguments: "));
    EXPECT_THAT(lines[0].text, ::testing::EndsWith("; output arguments: "));
}

}  // namespace
