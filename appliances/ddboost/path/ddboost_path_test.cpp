#include "appliances/ddboost/path/ddboost_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/runtime_exc_with_stack.h"
#include "core/text/encoding.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

TEST(DDBoostPath, Parsing) {
    struct parse_case_t {
        std::string text;
        std::string storage, unit, path;
    };
    const std::vector<parse_case_t> cases = {
        {"ddboost://host1:unit1@/backups/a.bin", "host1", "unit1", "/backups/a.bin"},
        {"DDBOOST://host1:unit1@/x", "host1", "unit1", "/x"},
        {"ddboost://[fe80::1]:unit1@/x", "[fe80::1]", "unit1", "/x"},
        {"ddboost://host1:unit1@", "host1", "unit1", ""},
        {"ddboost:// host1 : unit1 @/x", "host1", "unit1", "/x"},
        {"ddboost://\thost1:unit1\t@ /x ", "\thost1", "unit1\t", " /x "},
        {"ddboost://host1:unit1@/a@b", "host1", "unit1", "/a@b"},
        {"ddboost://:@/", "", "", "/"},
    };
    for (const parse_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const CDDBoostPath::ptr_t path = CDDBoostPath::Parse(c.text);
        EXPECT_EQ(Utf8(path->GetStorage()), c.storage);
        EXPECT_EQ(Utf8(path->GetUnit()), c.unit);
        EXPECT_EQ(Utf8(path->GetPath()), c.path);
        EXPECT_TRUE(CDDBoostPath::IsDDBoostPath(c.text));
    }
    const CDDBoostPath::ptr_t path =
        CDDBoostPath::Parse(std::wstring(L"ddboost://host1:unit1@/backups/a.bin"));
    EXPECT_EQ(path->ToString(), "ddboost://host1:unit1@/backups/a.bin");
    EXPECT_EQ(path->ToWString(), L"ddboost://host1:unit1@/backups/a.bin");
    EXPECT_EQ(path->ToWString(L"/other"), L"ddboost://host1:unit1@/other");
    EXPECT_EQ(path->GetRootString(), "ddboost://host1:unit1@/");
    EXPECT_EQ(path->ToLogString(), "[host1] unit1:/backups/a.bin");
    EXPECT_EQ(path->GetUnitNarrow(), "unit1");
    EXPECT_EQ(path->GetPathNarrow(), "/backups/a.bin");
    EXPECT_EQ(Utf8(CDDBoostPath::ParseWithoutScheme(std::string("h:u@/p"))->GetPath()), "/p");
}

TEST(DDBoostPath, InvalidTexts) {
    struct invalid_case_t {
        std::string text;
        std::string failure;
    };
    const std::vector<invalid_case_t> cases = {
        // The failing step names the text it received: the parse after the prefix sees the rest.
        {"ddboost://host1@unit1:/x", "Invalid DDBoost path: host1@unit1:/x."},
        {"ddboost://host1:unit1", "Invalid DDBoost path: host1:unit1."},
        {"host1:unit1@/x", "Invalid DDBoost path: host1:unit1@/x."},
        {"ddboost:/host1:unit1@/x", "Invalid DDBoost path: ddboost:/host1:unit1@/x."},
        {"", "Invalid DDBoost path: ."},
    };
    for (const invalid_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            CDDBoostPath::Parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const exc::CRuntimeExcWithStack& e) {
            EXPECT_EQ(e.GetUserText(), c.failure);
        }
    }
    EXPECT_FALSE(CDDBoostPath::IsDDBoostPath("host1:unit1@/x"));
    EXPECT_EQ(FailureOf([] { CDDBoostPath::ParseWithoutScheme(std::wstring(L"no-at-sign")); }).substr(0, 35),
              "Invalid DDBoost path: no-at-sign.\n-");
}

TEST(DDBoostPath, ParentsNamesAndChildren) {
    struct derive_case_t {
        std::wstring path;
        std::wstring parent;
        std::wstring name;
        bool isRoot;
    };
    const std::vector<derive_case_t> derived = {
        {L"/a/b", L"/a", L"b", false}, {L"/a/b/", L"/a/b", L"", false}, {L"/a", L"/", L"a", false},
        {L"a", L"/", L"a", false},     {L"", L"/", L"", false},         {L"/", L"/", L"", true},
        {L"//", L"/", L"", false},     {L"a//b", L"a/", L"b", false},
    };
    for (const derive_case_t& c : derived) {
        SCOPED_TRACE(Utf8(c.path));
        const CDDBoostPath::ptr_t path = CDDBoostPath::Create(L"h", L"u", c.path);
        const CDDBoostPath::ptr_t parent = path->GetParent();
        EXPECT_EQ(parent->GetPath(), c.parent);
        EXPECT_EQ(parent->GetStorage(), L"h");
        EXPECT_EQ(parent->GetUnit(), L"u");
        EXPECT_EQ(path->GetName(), c.name);
        EXPECT_EQ(path->IsRoot(), c.isRoot);
    }
    struct append_case_t {
        std::wstring path, child, result;
    };
    const std::vector<append_case_t> appended = {
        {L"/a", L"c", L"/a/c"}, {L"/a/", L"/c", L"/a//c"}, {L"/a/", L"c", L"/a/c"}, {L"/a", L"/c", L"/a/c"},
        {L"", L"c", L"c"},      {L"/a", L"", L"/a"},       {L"/", L"c", L"/c"},
    };
    for (const append_case_t& c : appended) {
        SCOPED_TRACE(Utf8(c.path + L" + " + c.child));
        const CDDBoostPath::ptr_t path = CDDBoostPath::Create(L"h", L"u", c.path);
        const CDDBoostPath::ptr_t child = path->Append(c.child);
        EXPECT_EQ(child->GetPath(), c.result);
        EXPECT_NE(child, path);
        EXPECT_EQ(path->GetPath(), c.path);
    }
}

TEST(DDBoostPath, InvalidFileNameCharacters) {
    std::string invalid;
    for (int byte = 0; byte < 256; ++byte)
        if (IsInvalidFileNameChar(static_cast<char>(byte))) invalid += static_cast<char>(byte);
    std::string expected;
    for (int byte = 0; byte < 32; ++byte)
        expected += static_cast<char>(byte);
    expected += "!\"#$&'()*/:;<>?[\\]`{|}~";
    for (int byte = 128; byte < 256; ++byte)
        expected += static_cast<char>(byte);
    EXPECT_EQ(invalid, expected);

    const auto hasInvalid = [](const std::string& name) {
        for (const char c : name)
            if (IsInvalidFileNameChar(c)) return true;
        return false;
    };
    EXPECT_TRUE(hasInvalid("caf\xc3\xa9.txt"));
    EXPECT_TRUE(hasInvalid("line\nfeed"));
    EXPECT_FALSE(hasInvalid("a name with spaces, dots.and-dashes_+=%@.bin"));
}

}  // namespace
}  // namespace ddboost
