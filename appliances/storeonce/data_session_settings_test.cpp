/*
 * Checks how the session settings are derived by calling Make with hand-built capabilities and
 * server properties and reading the getters. The tests that call Make first create a
 * CStoreOnceTestEnv, since Make reads its options from the library context; two of them pass
 * option text to it. Tables of cases cover the bandwidth choice and the buffer bounds, and the
 * last test covers the limits and switches.
 */
#include "appliances/storeonce/data_session_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "appliances/storeonce/testing/store_once_test_env.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CDataSessionSettings;
using storeonce::SCombinedCapabilities;
using storeonce::SServerProperties;
using storeoncetest::CStoreOnceTestEnv;

// Everything but the four bounds is zero, so each dedupe mode answers no to low bandwidth until a
// test sets its byte.
SCombinedCapabilities Capabilities(uint32_t highMin, uint32_t highMax, uint32_t lowMin, uint32_t lowMax) {
    SCombinedCapabilities c;
    std::memset(&c, 0, sizeof(c));
    c.highBufferMinimum = highMin;
    c.highBufferMaximum = highMax;
    c.lowBufferMinimum = lowMin;
    c.lowBufferMaximum = lowMax;
    return c;
}

SServerProperties Server(uint64_t maxParents = 16, uint32_t maxOverlapped = 32) {
    SServerProperties p;
    std::memset(&p, 0, sizeof(p));
    p.maximumOpenParentsPerSession = maxParents;
    p.maximumOverlappedReadRequestsInFlight = maxOverlapped;
    return p;
}

TEST(StoreOnceDataSessionSettings, DefaultsPrintAsTheOpenLineShowsThem) {
    // Compares the whole line, so a changed default, label or order of fields fails here.
    EXPECT_EQ(
        CDataSessionSettings().ToString(),
        "Mode: High, ReadBuff: 20971520, WriteBuff: 20971520, Threads: 0, MaxOpenParents: 64, "
        "MaximumOverlappedReadRequestsInFlight: 64, CompressionDisabled: false, ChecksumsDisabled: false");
}

TEST(StoreOnceDataSessionSettings, BandwidthModeFollowsStoreModeRequestAndCapability) {
    CStoreOnceTestEnv env;
    struct SCase {
        uint32_t storeMode;
        int32_t dedupMode;
        // Named by their offsets in SCombinedCapabilities: 7, 18 and 29 hold the answers for
        // dedupe modes 1, 2 and 0.
        uint8_t byte7, byte18, byte29;
        bool requested;
        bool low;
    };
    // The rows change one influence at a time. {3, 1, 0, 0, 0, false} is Low with no capability at
    // all, because nothing was requested. {3, 1, 0, 1, 1, true} is High, because mode 1 looks at
    // byte 7 only. Dedupe mode 7 is unknown and gets High even with all three bytes set.
    const SCase cases[] = {
        {0, 1, 1, 1, 1, true, false},  {0, 1, 1, 1, 1, false, false}, {3, 1, 0, 0, 0, false, true},
        {1, 1, 0, 0, 0, false, true},  {3, 1, 1, 0, 0, true, true},   {3, 1, 0, 1, 1, true, false},
        {3, 2, 0, 1, 0, true, true},   {3, 0, 0, 0, 1, true, true},   {3, 0, 1, 1, 0, true, false},
        {1, 7, 1, 1, 1, true, false},  {2, 1, 1, 0, 0, true, true},   {2, 1, 1, 0, 0, false, false},
        {9, 2, 0, 0, 0, false, false},
    };
    for (const SCase& c : cases) {
        SCombinedCapabilities caps = Capabilities(1, 100000000, 1, 100000000);
        caps.lowBandwidthMode1 = c.byte7;
        caps.lowBandwidthMode2 = c.byte18;
        caps.lowBandwidthMode0 = c.byte29;
        const auto settings =
            CDataSessionSettings::Make(caps, c.storeMode, c.dedupMode, Server(), c.requested);
        EXPECT_EQ(settings->IsLowBandwidthMode(), c.low)
            << "v " << c.storeMode << " mode " << c.dedupMode << " requested " << c.requested;
    }
}

TEST(StoreOnceDataSessionSettings, BuffersAreBoundedByTheModesLimits) {
    // Both options ask for 5000, so a different result in the table comes from a bound.
    CStoreOnceTestEnv env("WriteDataBufferSize=5000\nReadDataBufferSize=5000");
    struct SCase {
        SCombinedCapabilities caps;
        uint32_t storeMode;  // 1: Low, 0: High
        uint32_t write;
        uint32_t read;
    };
    // In the fifth row the write size goes min(5000, 8000) = 5000, then max(5000, 7000) = 7000. In
    // the last row writes go 5000, 2000, 8000 and reads go 5000, 8000, 2000.
    const SCase cases[] = {
        {Capabilities(1000, 9000, 1, 2), 0, 5000, 5000},
        {Capabilities(6000, 9000, 1, 2), 0, 6000, 6000},
        {Capabilities(1000, 4000, 1, 2), 0, 4000, 4000},
        // Low mode bounds the write buffer by its own pair; reads keep the High pair.
        {Capabilities(1000, 9000, 100, 200), 1, 200, 5000},
        {Capabilities(1000, 9000, 7000, 8000), 1, 7000, 5000},
        // Inverted limits: writes end at the minimum, reads at the maximum.
        {Capabilities(8000, 2000, 1, 2), 0, 8000, 2000},
    };
    for (const SCase& c : cases) {
        // With no low-bandwidth request the store mode alone picks the mode, so the zero
        // capability bytes do not matter.
        const auto settings = CDataSessionSettings::Make(c.caps, c.storeMode, 1, Server(), false);
        EXPECT_EQ(settings->GetWriteBufferSize(), c.write) << c.caps.highBufferMinimum;
        EXPECT_EQ(settings->GetReadBufferSize(), c.read) << c.caps.highBufferMinimum;
    }
}

TEST(StoreOnceDataSessionSettings, ServerLimitsAndPayloadSwitches) {
    CStoreOnceTestEnv env("PayloadChecksumsDisabled=1\nBodyPayloadCompressionDisabled=0");
    const auto caps = Capabilities(1, 100000000, 1, 100000000);
    // The largest count that 32 bits hold must pass unchanged; the same call with 4294967296 fails
    // below.
    const auto settings = CDataSessionSettings::Make(caps, 0, 1, Server(4294967295ull, 12), false);
    EXPECT_EQ(settings->GetMaximumOpenParents(), 4294967295u);
    EXPECT_EQ(settings->GetMaximumOverlappedReadRequestsInFlight(), 12u);
    EXPECT_TRUE(settings->IsChecksumsDisabled());
    EXPECT_FALSE(settings->IsCompressionDisabled());
    // Make takes no thread count from its inputs, so the default of 0 remains.
    EXPECT_EQ(settings->GetThreads(), 0u);
    EXPECT_THAT(
        testsupport::FailureOf([&] { CDataSessionSettings::Make(caps, 0, 1, Server(4294967296ull), false); }),
        testing::HasSubstr("Unable to cast value from ["));
    // A nonzero value is not enough: 2 leaves checksums on.
    CStoreOnceTestEnv::Context()->SetPayloadChecksumsDisabled(2);
    EXPECT_FALSE(CDataSessionSettings::Make(caps, 0, 1, Server(), false)->IsChecksumsDisabled());
}

}  // namespace
