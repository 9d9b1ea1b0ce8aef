#include "disk/emulation/lvm/dm_config.h"

#include <gtest/gtest.h>

#include <string>

#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::lin::lvm::config {
namespace {

using testsupport::FailureLines;
using testsupport::kNoFailure;

CDmConfig::ptr_t ParseText(const std::string& text) {
    return CDmConfig::Parse(text.data(), text.data() + text.size());
}

std::string Print(const CDmConfig& config) {
    CLvm2CrutchedConfigSerializer serializer;
    const cnt::byte_array_ptr bytes = config.Serialize(serializer);
    EXPECT_FALSE(bytes->empty());
    EXPECT_EQ(bytes->back(), '\0');
    return std::string(bytes->data(), bytes->size() - 1);
}

std::string Reprint(const std::string& text) {
    return Print(*ParseText(text));
}

TEST(DmConfigTest, ParseAndPrintTable) {
    struct Case {
        std::string text;
        std::string printed;
    };
    const Case cases[] = {
        {"", ""},
        {"  # only a comment\n\t\n", ""},
        {"a = [5]", "a = 5\n"},
        {"a = []", "a = []\n"},
        {"a = [1, 2, 3,]", "a = [1, 2, 3]\n"},
        {"a = [\"x\" \"y\"]", "a = [\"x\", \"y\"]\n"},
        {"a = \"#not a comment\" # a comment\nb = 1", "a = \"#not a comment\"\nb = 1\n"},
        {"5 = 3", "5 = 3\n"},
        {"s { }", ""},
        {"s { t { } a = 1 }", "s {\na = 1\n}\n"},
        {"a = 1 a = 2", "a = 1\na = 2\n"},
        {"n = -1", "n = -1\n"},
        {"n = 18446744073709551615", "n = -1\n"},
        {"n = 99999999999999999999999", "n = -1\n"},
        {"n = +7", "n = 7\n"},
        {"n = -", "n = 0\n"},
        {"x = 1.5", "x = 1.5\n"},
        {"x = 100000000.0", "x = 1e+08\n"},
        {"x = .25", "x = 0.25\n"},
        {std::string("a = 1\0b = 2", 11), "a = 1\n"},
        {"a = 'x\\y'", "a = \"x\\\\y\"\n"},
        {"stripes = [\"pv0\", 0, \"pv1\", 100]", "stripes = [\n\"pv0\", 0, \n\"pv1\", 100\n]\n"},
        {"mirrors = [\"a\", 1, \"b\"]", "mirrors = [\n\"a\", 1, \n\"b\"\n]\n"},
        {"other = [\"pv0\", 0]", "other = [\"pv0\", 0]\n"},
        {"a = \"open", "a = \"ope\"\n"},
    };
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(FailureLines([&] { printed = Reprint(c.text); }, "-"), kNoFailure) << c.text;
        EXPECT_EQ(printed, c.printed) << c.text;
    }
}

TEST(DmConfigTest, EscapesInsideStrings) {
    struct Case {
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {R"(a = "a\"b")", "a\"b"},
        {R"(a = "a\\\\b")", "a\\\\b"},
        {R"(a = "a\nb")", "a\\nb"},
        {R"(a = 'a\b')", "a\\b"},
    };
    for (const Case& c : cases) {
        const CDmConfig::ptr_t config = ParseText(c.text);
        EXPECT_EQ(GetString(*config->GetRoot(), "a"), c.value) << c.text;
        // Printed and parsed again, the same string comes back.
        const CDmConfig::ptr_t again = ParseText(Print(*config));
        EXPECT_EQ(GetString(*again->GetRoot(), "a"), c.value) << c.text;
    }
}

TEST(DmConfigTest, ParseFailures) {
    const std::string ctx = "\nFailed to parse DM config.";
    struct Case {
        std::string text;
        std::string failure;
    };
    std::string deep;
    for (int i = 0; i < 65; ++i)
        deep += "s {\n";
    std::string fine;
    for (int i = 0; i < 64; ++i)
        fine += "s {\n";
    fine += "a = 1\n";
    for (int i = 0; i < 64; ++i)
        fine += "}\n";
    const Case cases[] = {
        {"a = [1 2]", "Parse error at byte 8 (line 1): expected a value" + ctx},
        {"x = y", "Parse error at byte 5 (line 1): expected a value" + ctx},
        {"vg {\n a = 1\n", "Unexpected token at position: [13]. Line: [3]." + ctx},
        {"a 1", "Unexpected token at position: [3]. Line: [1]." + ctx},
        {"a = \"", ctx.substr(1)},
        {deep, "Sections are nested deeper than 64 levels at position: [259]. Line: [65]." + ctx},
        {fine, kNoFailure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureLines([&] { ParseText(c.text); }, "Failed"), c.failure) << c.text.substr(0, 40);
    }
}

TEST(DmConfigTest, TreeOperations) {
    const CDmConfig::ptr_t config = ParseText("vg { a = 1 b = \"x\" s { } a = 2 }");
    const CDmConfigNode::ptr_t vg = config->GetRoot()->GetChildNode("vg");
    std::vector<std::string> names;
    vg->GetChildNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "s", "a"}));
    std::vector<CDmConfigNode::ptr_t> sections;
    vg->EnumSections(sections);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0]->Get().key, "s");
    EXPECT_EQ(GetInt(*vg, "a"), 1);
    EXPECT_FALSE(vg->FindChild("missing"));
    EXPECT_FALSE(vg->FindChildNode("missing"));

    EXPECT_EQ(FailureLines([&] { vg->GetChild("missing"); }, "-"), "No child with name [missing] was found.");
    EXPECT_EQ(FailureLines([&] { vg->GetValue("s"); }, "-"), "No value [s] was found.");
    EXPECT_EQ(FailureLines([&] { vg->CreateChild("b"); }, "-"), "Child with name [b] already exists.");
    CDmConfigNode other;
    other.SetName("a");
    EXPECT_EQ(FailureLines([&] { vg->AddChild(other); }, "-"), "Child with name [a] already exists.");
    names.clear();
    vg->GetChildNames(names);
    EXPECT_EQ(names.size(), 4u);

    // Typed reads check the type of what they read.
    EXPECT_EQ(FailureLines([&] { GetInt(*vg, "b"); }, "-"), "Value of [b] is not an integer.");
    EXPECT_EQ(FailureLines([&] { GetString(*vg, "a"); }, "-"), "Value of [a] is not a string.");
    EXPECT_EQ(GetStringValue(vg->GetValue("a")), "");

    value_ptr_t created = vg->GetOrCreateValue("c");
    EXPECT_EQ(created->type, SDmConfigValue::kInt);
    EXPECT_EQ(GetInt(*vg, "c"), 0);
}

TEST(DmConfigTest, ArraysAndPairs) {
    CDmConfig::ptr_t config = CDmConfig::Create();
    CDmConfigNode::ptr_t root = config->GetRoot();
    SetStringArray(*root, "status", {"READ", "WRITE"});
    SetStringArray(*root, "flags", {});
    SetValuePairs(*root, "stripes", {{"pv0", 0}, {"pv1", 7}});
    SetValuePairs(*root, "empty", {});
    SetStringArray(*root, "status", {"VISIBLE"});  // a shorter array replaces the longer one
    EXPECT_EQ(Print(*config),
              "status = \"VISIBLE\"\nflags = []\nstripes = [\n\"pv0\", 0, \n\"pv1\", 7\n]\nempty = []\n");
    EXPECT_EQ(GetStringArray(*root, "status"), (std::vector<std::string>{"VISIBLE"}));
    EXPECT_TRUE(GetStringArray(*root, "flags").empty());
    EXPECT_EQ(GetValuePairs(*root, "stripes"), (std::vector<SVolumeExtent>{{"pv0", 0}, {"pv1", 7}}));

    config = ParseText("odd = [\"a\", 1, \"b\"] empty = [] swapped = [1, \"a\"] mixed = [\"a\", 1]");
    root = config->GetRoot();
    for (const char* key : {"odd", "empty", "swapped"})
        EXPECT_EQ(FailureLines([&] { GetValuePairs(*root, key); }, "-"), "Invalid array of value pairs.")
            << key;
    EXPECT_EQ(FailureLines([&] { GetStringArray(*root, "mixed"); }, "-"),
              "Value of [mixed] is not an array of strings.");
}

TEST(DmConfigTest, PrinterRefusesUnknownTypes) {
    CDmConfig::ptr_t config = CDmConfig::Create();
    config->GetRoot()->GetOrCreateValue("bad")->type = 9;
    CLvm2CrutchedConfigSerializer serializer;
    EXPECT_EQ(FailureLines([&] { config->Serialize(serializer); }, "-"), "Unexpected value type: [9].");
}

TEST(DmConfigTest, LongArraysReleaseWithoutDeepRecursion) {
    std::string text = "a = [";
    for (int i = 0; i < 200000; ++i)
        text += "1,";
    text += "]";
    CDmConfig::ptr_t config = ParseText(text);
    config.reset();
}

TEST(DmConfigTest, LogConfigNodeWritesEachChild) {
    const CDmConfig::ptr_t config = ParseText("n { a = \"x\" b = \"y\" }");
    logging::log_capture_t capture;
    LogConfigNode(*config->GetRoot()->GetChildNode("n"));
    EXPECT_EQ(capture.CountLinesWith("configNode n"), 1u);
    EXPECT_EQ(capture.CountLinesWith("a= x"), 1u);
    EXPECT_EQ(capture.CountLinesWith("b= y"), 1u);
    EXPECT_EQ(FailureLines([&] { LogConfigNode(*config->GetRoot()); }, "-"), "No value [n] was found.");
}

}  // namespace
}  // namespace disklib::lin::lvm::config
