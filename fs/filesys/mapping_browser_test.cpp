#include "fs/filesys/mapping_browser.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "fs/filesys/testing/fake_browser.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace mapping_browser_test {

using filesys::mapping_browser_file_spec_t;
using filesys::mapping_browser_t;
using filesystest::fake_browser_t;
using testsupport::FailureOf;

// Every fixture is well-formed XML by xmllint before the parser sees it.
mapping_browser_file_spec_t::ptr_t Parse(const std::string& xml) {
    const testsupport::CommandResult lint = testsupport::RunCommand({"xmllint", "--noout", "-"}, xml);
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    return mapping_browser_file_spec_t::Parse(xml);
}

const std::string kSpec =
    "<shadowSpec>"
    "<note path='ignored'/>"
    "<extent path='/img/Base.vhd' shadow='/shadow/base.vhd' isAutoRecovery='false'/>"
    "<extent path='/img/diff.avhd' shadow='/shadow/diff.avhd' isAutoRecovery='true'/>"
    "<other path='/img/base.VHD' shadow='/shadow/second.vhd' isAutoRecovery='TRUE'/>"
    "<extent path='plain.avhd' shadow='/shadow/plain.avhd' isAutoRecovery='1'/>"
    "</shadowSpec>";

TEST(MappingBrowserSpec, ExtentsFromTheFirstExtentOn) {
    const auto spec = Parse(kSpec);
    ASSERT_EQ(spec->GetCount(), 4u);
    EXPECT_EQ(spec->Path(0), L"/img/Base.vhd");
    EXPECT_EQ(spec->ShadowPath(2), L"/shadow/second.vhd");
    EXPECT_EQ(FailureOf([&] { spec->Path(4); }), "mapping_browser_file_spec_t::Path: Index out of a range");
    EXPECT_EQ(FailureOf([&] { spec->ShadowPath(4); }),
              "mapping_browser_file_spec_t::ShadowPath: Index out of a range");
    // Case is ignored and the first of two equal paths wins.
    EXPECT_EQ(spec->MapPath(L"/IMG/base.vhd"), L"/shadow/base.vhd");
    EXPECT_EQ(spec->MapPath(L"/img/unlisted.vhd"), L"/img/unlisted.vhd");
    std::vector<std::wstring> names{L"kept"};
    spec->GetAutoRecoveryFileNames(names);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"diff.avhd", L"base.VHD", L"plain.avhd"}));
    EXPECT_EQ(
        Parse("<shadowSpec><extent path='\xc3\xa9.vhd' shadow='s' isAutoRecovery='false'/></shadowSpec>")
            ->Path(0),
        L"\u00e9.vhd");
}

TEST(MappingBrowserSpec, ParseFailures) {
    struct case_t {
        std::string xml;
        std::string cause;
    };
    const case_t cases[] = {
        {"<shadowSpec><note/></shadowSpec>", "There is no node with the specified name: [extent]."},
        {"<spec><extent path='a' shadow='b' isAutoRecovery='false'/></spec>",
         "There is no node with the specified name: [shadowSpec]."},
        {"<shadowSpec><extent path='a' shadow='b' isAutoRecovery='false'/><note/></shadowSpec>",
         "Attribute value is not specified. Attribute: [path]."},
        {"<shadowSpec><extent path='a' isAutoRecovery='false'/></shadowSpec>",
         "Attribute value is not specified. Attribute: [shadow]."},
        {"<shadowSpec><extent path='a' shadow='b'/></shadowSpec>",
         "Value of the XML attribute 'isAutoRecovery' is not defined."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.xml);
        const std::string failure = FailureOf([&] { Parse(c.xml); });
        EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
        EXPECT_NE(failure.find("Failed to parse mapping browser file specification"), std::string::npos);
    }
}

TEST(MappingBrowser, OpensListedFullPathsUnderTheirShadow) {
    const auto spec = Parse(kSpec);
    const auto inner = boost::make_shared<fake_browser_t>(false);
    mapping_browser_t browser(inner, spec);
    browser.CreateOrOpenFileByFullPath(L"/img/diff.avhd");
    EXPECT_EQ(inner->opened, L"/shadow/diff.avhd (rw)");
    browser.CreateOrOpenFileByFullPath(L"/img/other.vhd");
    EXPECT_EQ(inner->opened, L"/img/other.vhd (rw)");
    // The open by name and the item type are not mapped.
    browser.CreateOrOpenFile(L"/img/diff.avhd");
    EXPECT_EQ(inner->opened, L"/img/diff.avhd (rw)");
    struct asking_browser_t : fake_browser_t {
        using fake_browser_t::fake_browser_t;
        std::wstring asked;
        int32_t GetItemType(const std::wstring& path) override {
            asked = path;
            return 2;
        }
    };
    const auto asking = boost::make_shared<asking_browser_t>(false);
    mapping_browser_t over(asking, spec);
    EXPECT_TRUE(over.IsExist(L"/img/diff.avhd"));
    EXPECT_EQ(asking->asked, L"/img/diff.avhd");

    const auto clone = browser.CloneReadOnly();
    EXPECT_TRUE(clone->IsReadOnly());
    clone->CreateOrOpenFileByFullPath(L"/img/base.vhd");
    EXPECT_EQ(inner->clone->opened, L"/shadow/base.vhd (ro)");
    // A writable mapping browser asked for reading opens the shadow through its read-only clone.
    browser.OpenFileByFullPath(L"/img/diff.avhd", true);
    EXPECT_EQ(inner->clone->opened, L"/shadow/diff.avhd (ro)");
}

}  // namespace mapping_browser_test
