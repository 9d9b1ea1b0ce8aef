/*
 * Checks the XML that the appliance records produce, mostly by comparing the whole text, so that a
 * missing, renamed or reordered attribute fails a test. Each record is built from literal values
 * and passed through one helper that writes it onto a fresh document. The narrowing of copy job
 * codes and the failure on invalid tags are covered too.
 */
#include "appliances/storeonce/info_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/failure_of.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace {

using namespace storeonce;

// The compact XML text of what a record writes onto a fresh element "R".
template <class Record>
std::string XmlOf(const Record& record) {
    // The document is local to the call and owns the element written to, so the result is returned
    // as text and not as a node.
    xmlpp::CXmlDocument document;
    record.WriteXml(document.AddRootElement("R"));
    return document.ToString(false);
}

TEST(StoreOnceInfoRecords, CopyJobsWithAndWithoutStatistics) {
    // The numbers all differ, so two swapped fields would show. The null statistics must leave an
    // element with no child.
    const auto bare = CStoreOnceObjectCopyInfo::Create(1, 2, 3, 40, 5, 6, true, 700, 80, 9, 10, nullptr);
    EXPECT_EQ(XmlOf(*bare),
              R"(<R OriginJobId="1" DestinationJobId="2" Status="3" PercentComplete="40" )"
              R"(LastJobPauseCancelReason="5" LastJobFailedRunReason="6" IsMarkedForCancellation="true" )"
              R"(JobObjectDataSize="700" JobBytesCopied="80" OriginObjectExtentOffset="9" )"
              R"(OriginObjectExtentSize="10" />)");

    uint64_t counters[CStoreOnceJobStatistics::kCounterCount];
    // Counter i holds 100 + i, which ties each name to its index: BytesWritten, at index 4, must
    // read 104.
    for (std::size_t i = 0; i < CStoreOnceJobStatistics::kCounterCount; ++i)
        counters[i] = 100 + i;
    // Codes above 255 keep their low byte: 0x1FF gives 255, 300 gives 44 and 0x102 gives 2.
    const auto full = CStoreOnceObjectCopyInfo::Create(1, 2, 0x1FF, 300, 0x102, 0, false, 0, 0, 0, 0,
                                                       CStoreOnceJobStatistics::Create(counters));
    EXPECT_EQ(full->GetStatus(), 0xFF);
    EXPECT_EQ(full->GetPercentComplete(), 300 & 0xFF);
    const std::string xml = XmlOf(*full);
    EXPECT_THAT(xml,
                testing::HasSubstr(R"(Status="255" PercentComplete="44" LastJobPauseCancelReason="2" )"));
    EXPECT_THAT(xml, testing::HasSubstr(R"(IsMarkedForCancellation="false")"));
    EXPECT_THAT(
        xml,
        testing::HasSubstr(
            R"(><Statistics RunTimeSeconds="100" WriteModeTimeInSeconds="101" ReadModeTimeInSeconds="102" )"
            R"(CloneModeTimeInSeconds="103" BytesWritten="104" DedupedBytesWritten="105" )"
            R"(MetaBytesWritten="106" DedupeWriteRatioTimesTen="107" WriteBytesTransmitted="108" )"
            R"(WriteBandwidthSavingRatioTimesTen="109" BytesRead="110" DedupedBytesRead="111" )"
            R"(DedupeReadRatioTimesTen="112" ReadBytesReceived="113" )"
            R"(ReadBandwidthSavingRatioTimesTen="114" BytesCloned="115" WriteThroughput="116" )"
            R"(WriteBandwidth="117" ReadThroughput="118" ReadBandwidth="119" CloneThroughput="120" />)"));
}

TEST(StoreOnceInfoRecords, StoresFilesServersAndTheAppliance) {
    const auto store = CStoreObjectInfo::Create(7, L"Store\u00e91", 1, 2, 3, 4, true, false, 2, 86400, false,
                                                true, false, true);
    // The literal is split after \xa9 because a hex escape takes every hex digit that follows and
    // would swallow the 1.
    EXPECT_EQ(
        XmlOf(*store),
        "<R Id=\"7\" UserDataStored=\"1\" SizeOnDisk=\"2\" UserDataSizeLimit=\"3\" SizeOnDiskLimit=\"4\" "
        "Key=\"Store\xc3\xa9"
        "1\" IsTeamed=\"true\" UseLowBandwidthMode=\"false\" DedupMode=\"2\" "
        "MaximumObjectImmutabilityInSeconds=\"86400\" IsCloudBankSupported=\"false\" "
        "IsCloudWriteEnabled=\"true\" IsCloudCloneEnabled=\"false\" IsAligned4KBOverrideEnabled=\"true\" />");

    // The tags end in a space, which must survive into the attribute.
    const auto item =
        CFsItemInfo::Create(5, L"storeonce://h:s@/a", 10, 6, 133536855090000000ull, 1, "OrselTarn j ");
    EXPECT_EQ(XmlOf(*item),
              R"(<R Id="5" Link="storeonce://h:s@/a" DataSize="10" DataStored="6" )"
              R"(CreationTime="133536855090000000" LastModifiedTime="1" TagsString="OrselTarn j " />)");
    // The byte 0xFF never occurs in valid UTF-8. Create accepts it, and the failure is expected
    // only while the record is written.
    const auto broken = CFsItemInfo::Create(5, L"l", 0, 0, 0, 0, "bad \xff");
    EXPECT_THAT(testsupport::FailureOf([&] { XmlOf(*broken); }),
                testing::HasSubstr("Multibyte UTF8 string cannot be converted to unicode string."));

    // A negative count has to keep its sign.
    EXPECT_EQ(XmlOf(CFcServerInfo(L"COFC-1", L"alias", 2, -1)),
              R"(<R Identifier="COFC-1" Alias="alias" PortCount="2" DeviceCount="-1" />)");
    EXPECT_EQ(
        XmlOf(CStorageInfo(L"SN1", L"4.3.0", 1, 2, 3, 4, 5, 6, true, false)),
        R"(<R SerialNumber="SN1" SoftwareVersion="4.3.0" DiskCapacity="1" DiskSpaceFree="2" )"
        R"(MaximumDataSessions="3" FreeDataSessions="4" MaximumObjectsPerListIteration="5" )"
        R"(MaximumOpenParentsPerDataSession="6" IsImmutabilityEnabled="true" IsSupportComplianceMode="false" />)");
}

}  // namespace
