#include "appliances/ddboost/info/ddboost_info_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/info/ddboost_os_version.h"
#include "tests/support/failure_lines.h"
#include "xml/xml_document.h"

namespace ddboost {
namespace {

TEST(DDBoostOsVersion, Parsing) {
    struct version_case_t {
        std::string text;
        int major, minor, patch;
        std::string build;
    };
    const std::vector<version_case_t> cases = {
        {"Data Domain OS 6.1.2.5-595467", 6, 1, 2, "5-595467"},
        {"Data Domain OS 7.9.0.0-1", 7, 9, 0, "0-1"},
        {"anything at all 7.10.1.2", 7, 10, 1, "2"},
        {"7.1.2.3.4.5", 7, 1, 2, "5"},
        {"OS 300.1.2.3", 44, 1, 2, "3"},
    };
    for (const version_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const CDDBoostOsVersion version(c.text);
        EXPECT_EQ(version.GetText(), c.text);
        EXPECT_EQ(version.GetMajor(), c.major);
        EXPECT_EQ(version.GetMinor(), c.minor);
        EXPECT_EQ(version.GetPatch(), c.patch);
        EXPECT_EQ(version.GetBuild(), c.build);
    }
    const CDDBoostOsVersion builtIn;
    EXPECT_EQ(builtIn.GetText(), "Data Domain OS 6.1.2.5-595467");
    EXPECT_EQ(builtIn.GetBuild(), "5-595467");

    for (const std::string text : {"DD OS 7.0", "", "   ", "DD OS 7.0.1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(testsupport::FailureLines([&] { CDDBoostOsVersion version(text); }, "Failed to parse"),
                  "Unexpected Dell EMC Data Domain operating system version format: [" + text +
                      "]\nFailed to parse DataDomain OS version");
    }
    EXPECT_EQ(
        testsupport::FailureLines([] { CDDBoostOsVersion version("DD OS x.1.2.3"); }, "Failed to parse"),
        "Cannot convert string value to unsigned integer. Given string: [x].\nFailed to parse DataDomain OS "
        "version");
}

TEST(DDBoostOsVersion, Ordering) {
    struct order_case_t {
        const char* a;
        const char* b;
        bool lower;
    };
    const std::vector<order_case_t> cases = {
        {"6.1.10.0", "6.1.2.0", false},  {"6.1.2.0", "6.1.10.0", true}, {"6.1.2.9", "6.1.2.5", false},
        {"6.1.2.5", "6.1.2.9", false},   {"6.0.99.0", "6.1.2.0", true}, {"7.0.0.0", "6.9.9.9", false},
        {"300.0.0.0", "45.0.0.0", true},
    };
    for (const order_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(CDDBoostOsVersion(c.a) < CDDBoostOsVersion(c.b), c.lower);
    }
}

std::string WrittenXml(const std::function<void(const xmlpp::CXmlNode&)>& write) {
    const xmlpp::CXmlDocument document;
    write(document.AddRootElement("R"));
    return document.ToString(false);
}

TEST(DDBoostInfoRecords, XmlForms) {
    const CDDBoostPath::ptr_t path = CDDBoostPath::Create(L"dd01", L"su1", L"/a/b.bin");
    const CFsItemInfo::ptr_t item = CFsItemInfo::Create(path, false, 5000000000ULL, 300, 200, 100);
    EXPECT_EQ(item->GetModificationTime(), 300u);
    EXPECT_EQ(item->GetCreationTime(), 200u);
    EXPECT_EQ(item->GetAccessTime(), 100u);
    EXPECT_EQ(WrittenXml([&](const xmlpp::CXmlNode& n) { item->WriteXml(n); }),
              "<R Link=\"ddboost://dd01:su1@/a/b.bin\" TotalSize=\"5000000000\" IsDirectory=\"false\" "
              "CreationTime=\"200\" ModificationTime=\"300\" AccessTime=\"100\" />");

    const CStorageInfo::ptr_t storage =
        CStorageInfo::Create(1ULL << 40, 2, 3, 4, "DD9400", "APM001", "Data Domain OS 7.9.0.0-1");
    EXPECT_EQ(storage->GetOsVersion()->GetMinor(), 9);
    EXPECT_EQ(WrittenXml([&](const xmlpp::CXmlNode& n) { storage->WriteXml(n); }),
              "<R TotalCapacity=\"1099511627776\" UsedCapacity=\"2\" AvailableCapacity=\"3\" "
              "UsedLogicalCapacity=\"4\" "
              "StorageModel=\"DD9400\" StorageSerialNum=\"APM001\" StorageVersionNum=\"Data Domain OS "
              "7.9.0.0-1\" />");
    EXPECT_NE(testsupport::FailureOf([] { CStorageInfo::Create(1, 2, 3, 4, "m", "s", "DD OS 7.0"); }),
              testsupport::kNoFailure);

    struct unit_case_t {
        bool immutable, compliance, autoLock;
        std::string flags;
    };
    for (const unit_case_t& c : std::vector<unit_case_t>{
             {true, true, true,
              "IsImmutabilityEnabled=\"true\" IsComplianceMode=\"true\" MinRetentionTimeInSec=\"60\" "
              "MaxRetentionTimeInSec=\"5000000000\" IsAutomaticRetentionLockEnabled=\"1\""},
             {false, false, false,
              "IsImmutabilityEnabled=\"false\" IsComplianceMode=\"false\" MinRetentionTimeInSec=\"60\" "
              "MaxRetentionTimeInSec=\"5000000000\" IsAutomaticRetentionLockEnabled=\"0\""}}) {
        const CUnitInfo::ptr_t unit = CUnitInfo::Create(L"su1", 10, 20, 30, 40, c.immutable, c.compliance, 60,
                                                        5000000000ULL, c.autoLock);
        EXPECT_EQ(WrittenXml([&](const xmlpp::CXmlNode& n) { unit->WriteXml(n); }),
                  "<R Name=\"su1\" TotalSize=\"10\" UsedSize=\"20\" FreeSize=\"30\" LogicUsedSize=\"40\" " +
                      c.flags + " />");
    }

    EXPECT_EQ(
        WrittenXml([](const xmlpp::CXmlNode& n) { CStreamCounts().WriteXml(n); }),
        "<R><UsedCounts read_streams=\"0\" read_write_streams=\"0\" replication_streams=\"0\" "
        "filecopy_streams=\"0\" /><LimitsCounts backup_write_streams=\"0\" backup_read_streams=\"0\" "
        "repl_source_streams=\"0\" repl_dest_streams=\"0\" nearline_read_streams=\"0\" "
        "nearline_write_streams=\"0\" total_write_streams_hard_limit=\"0\" total_streams_hard_limit=\"0\" "
        "mixed_write_streams=\"0\" mixed_read_streams=\"0\" mixed_repl_src_streams=\"0\" "
        "mixed_repl_dst_streams=\"0\" mixed_repl_dst_with_write_streams=\"0\" mixed_total_streams=\"0\" "
        "/></R>");
    CStreamCounts counts;
    for (size_t i = 0; i < CStreamCounts::kCount; ++i)
        counts.counts[i] = static_cast<uint32_t>(i + 1);
    const std::string written = WrittenXml([&](const xmlpp::CXmlNode& n) { counts.WriteXml(n); });
    EXPECT_NE(written.find("<UsedCounts read_streams=\"1\" read_write_streams=\"2\""), std::string::npos);
    EXPECT_NE(written.find("<LimitsCounts backup_write_streams=\"5\""), std::string::npos);
    EXPECT_NE(written.find("mixed_total_streams=\"18\" />"), std::string::npos);
}

}  // namespace
}  // namespace ddboost
