#include "appliances/ddboost/connection/storage_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace ddboost::connection {
namespace {

class DDBoostStorageQueriesTest : public ::testing::Test {
protected:
    DDBoostStorageQueriesTest() {
        m_connection = m_env.context->CreateConnection(L"dd01", L"su1");
        // Opening the connection and checking its version made calls of their own, which must not
        // show up in the lists compared below.
        m_env.standIn.reset_calls();
    }

    testing::context_env_t m_env;
    boost::shared_ptr<CDDBoostConnection> m_connection;
};

TEST_F(DDBoostStorageQueriesTest, UnitLists) {
    // Together with su1 this makes 35 units, more than the 20 slots of the first request, so the
    // count has to come from an answer that could not hold all names.
    for (int i = 2; i <= 35; ++i)
        m_env.standIn.add_unit("dd01", ("Unit" + std::to_string(i)).c_str(), 1, 1, 1, 1);
    EXPECT_EQ(GetUnitsCount(m_connection), 35u);
    m_env.standIn.reset_calls();
    // The entry already present shows that names are appended, and it moves every unit up by one:
    // su1 is at 1 and Unit35 at 35.
    std::vector<std::wstring> names{L"kept"};
    GetAllUnits(m_connection, names);
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(names[0], L"kept");
    EXPECT_EQ(names[1], L"su1");
    EXPECT_EQ(names[35], L"Unit35");
    // The first request offers 20 slots, the second as many as the first answer counted.
    EXPECT_EQ(m_env.standIn.CallNames(), "ddp_get_storage_units_list\nddp_get_storage_units_list\n");
    // Registered as Unit7, so the match depends on ignoring case; unit36 is one past the last.
    EXPECT_TRUE(IsUnitExist(m_connection, L"unit7"));
    EXPECT_FALSE(IsUnitExist(m_connection, L"unit36"));

    // A name that fills its 51-byte slot has no terminator there.
    const std::string longName(51, 'n');
    m_env.standIn.add_unit("dd01", longName.c_str(), 1, 1, 1, 1);
    names.clear();
    GetAllUnits(m_connection, names);
    EXPECT_EQ(names.back(), std::wstring(51, L'n'));

    // A count beyond the slots offered is cut to them: never read past the names' buffer.
    m_env.standIn.set_units_overcount(3);
    const uint32_t counted = GetUnitsCount(m_connection);
    // There are 36 units by now, and the surplus of 3 makes 39.
    EXPECT_EQ(counted, 39u);
    names.clear();
    GetAllUnits(m_connection, names);
    EXPECT_EQ(names.size(), 39u);
    // The list was cleared and has no extra entry in front, so index 35 is the 36th and last real
    // unit.
    EXPECT_EQ(names[35], std::wstring(51, L'n'));
    m_env.standIn.set_units_overcount(0);

    // GetUnitsCount takes one of these two answers. The other, with the one queued further down,
    // serves the two calls inside GetAllUnits.
    m_env.standIn.push_status("ddp_get_storage_units_list", 5004, 2);
    EXPECT_EQ(GetUnitsCount(m_connection), 0u);
    names.clear();
    m_env.standIn.push_status("ddp_get_storage_units_list", 5004, 1);
    GetAllUnits(m_connection, names);
    EXPECT_TRUE(names.empty());
}

TEST_F(DDBoostStorageQueriesTest, UnitInformationAndRetention) {
    struct retention_case_t {
        uint32_t flags;
        int32_t versionTwoStatus;
        bool immutable, compliance;
    };
    // The last two cases refuse record version 2 with each of the statuses that lead to a second
    // try, hence two calls instead of one. The maximum of 5000000000 does not fit in 32 bits, so a
    // narrower read would show.
    for (const retention_case_t& c : std::vector<retention_case_t>{
             {0, 0, false, false}, {1, 0, true, false}, {2, 5045, true, true}, {3, 5008, true, true}}) {
        SCOPED_TRACE(c.flags);
        m_env.standIn.set_unit_retention("dd01", "su1", c.flags, 60, 5000000000ULL, c.flags == 3);
        m_env.standIn.set_retention_v2_status(c.versionTwoStatus);
        m_env.standIn.reset_calls();
        const CUnitInfo::ptr_t info = FindUnitInfo(m_connection, L"su1");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->GetName(), L"su1");
        EXPECT_EQ(info->GetTotalSize(), 1000u);
        EXPECT_EQ(info->GetUsedSize(), 400u);
        EXPECT_EQ(info->GetFreeSize(), 600u);
        EXPECT_EQ(info->GetLogicUsedSize(), 800u);
        EXPECT_EQ(info->IsImmutabilityEnabled(), c.immutable);
        EXPECT_EQ(info->IsComplianceMode(), c.compliance);
        EXPECT_EQ(info->GetMinRetentionTimeInSec(), 60u);
        EXPECT_EQ(info->GetMaxRetentionTimeInSec(), 5000000000ULL);
        EXPECT_EQ(info->IsAutomaticRetentionLockEnabled(), c.flags == 3);
        EXPECT_EQ(m_env.standIn.calls_of("ddp_get_retention_info"), c.versionTwoStatus ? 2u : 1u);
    }
    // An unknown unit gives an empty pointer, not an exception.
    EXPECT_FALSE(FindUnitInfo(m_connection, L"su9"));
    m_env.standIn.set_retention_v2_status(5045);
    // The first answer starts the retry and the second makes it fail, so the message has to name
    // version 1.
    m_env.standIn.push_status("ddp_get_retention_info", 5045, 1);
    m_env.standIn.push_status("ddp_get_retention_info", 5010, 1);
    EXPECT_EQ(
        testsupport::FailureLines([&] { FindUnitInfo(m_connection, L"su1"); }, "-"),
        "Failed to retrieve retention information. Storage unit: [su1], retention information version: [1].\n"
        "Error 5010. Err: 5010");
}

TEST_F(DDBoostStorageQueriesTest, AppliancesAnswers) {
    // A capacity of 2^40 would be lost in a 32-bit read, and the 64-character model has to come
    // back whole.
    m_env.standIn.set_system_info("dd01", 1ULL << 40, 2, 3, 4, std::string(64, 'm').c_str(), "SN1");
    const CStorageInfo::ptr_t storage = GetStorageInfo(m_connection);
    EXPECT_EQ(storage->GetTotalCapacity(), 1ULL << 40);
    EXPECT_EQ(storage->GetStorageModel(), std::string(64, 'm'));
    EXPECT_EQ(storage->GetStorageSerialNum(), "SN1");
    EXPECT_EQ(storage->GetOsVersion()->GetText(), "Data Domain OS 7.10.0.0-1");

    uint32_t counts[18];
    // The value tells the position: 114 is entry 14, the first count in use, which has to end up
    // at the front.
    for (uint32_t i = 0; i < 18; ++i)
        counts[i] = 100 + i;  // fourteen limits, then four in use
    m_env.standIn.set_storage_streams("dd01", counts);
    const CStreamCounts streams = GetStorageStreamLimits(m_connection);
    EXPECT_EQ(streams.counts[0], 114u);
    EXPECT_EQ(streams.counts[3], 117u);
    EXPECT_EQ(streams.counts[4], 100u);
    EXPECT_EQ(streams.counts[17], 113u);

    // Twelve 4-byte numbers make up the 48 bytes of the record, which is compared bytewise because
    // it is passed on as it is.
    uint32_t unitCounts[12];
    for (uint32_t i = 0; i < 12; ++i)
        unitCounts[i] = 7 * i;
    m_env.standIn.set_unit_streams("dd01", "su1", unitCounts);
    const auto record = GetUnitStreamLimits(m_connection, L"su1");
    EXPECT_EQ(std::memcmp(record.data(), unitCounts, sizeof(unitCounts)), 0);

    // Fills the whole 256-byte buffer, leaving no terminator.
    const std::string dfc(256, 'd');
    m_env.standIn.set_dfc_name("dd01", dfc.data(), 256);
    EXPECT_EQ(GetDfcServerName(m_connection), std::wstring(256, L'd'));

    m_env.standIn.set_capability("dd01", 0x10);
    EXPECT_TRUE(IsDspCheckerSupported(m_connection));
    m_env.standIn.set_capability("dd01", 0x0F);
    EXPECT_FALSE(IsDspCheckerSupported(m_connection));
    // The bit is set again so that the false below can only come from the failing query.
    m_env.standIn.set_capability("dd01", 0x10);
    m_env.standIn.push_status("ddp_get_capability", 5010, 1);
    logging::log_capture_t capture;
    EXPECT_FALSE(IsDspCheckerSupported(m_connection));
    EXPECT_EQ(testing::LogTails(capture, "Failed to get capability settings"),
              std::vector<std::string>{"Failed to get capability settings for storage dd01."});

    CancelReconnect();
    m_env.standIn.push_status("ddp_reconnect_cancel", 5010, 1);
    EXPECT_EQ(testsupport::FailureLines([] { CancelReconnect(); }, "-"),
              "Failed cancel reconnect\nError 5010. Err: 5010");
}

}  // namespace
}  // namespace ddboost::connection
