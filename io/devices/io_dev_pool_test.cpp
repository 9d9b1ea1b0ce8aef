#include "io/devices/io_dev_pool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>
#include <thread>
#include <vector>

#include "io/testing/failure_of.h"
#include "io/testing/scripted_device.h"

namespace {

using io::io_dev_pool_t;
using iotest::ScriptedDevice;

guid::guid_t Id(uint8_t last) {
    guid::guid_t::bytes_t bytes{};
    bytes[0] = 0x10;
    bytes[15] = last;
    return guid::guid_t(bytes);
}

struct PoolFixture : ::testing::Test {
    boost::shared_ptr<int> context = boost::make_shared<int>(42);
    cnt::CFlags flags;
    boost::shared_ptr<io_dev_pool_t> pool;
    boost::shared_ptr<io::io_dev_t> a = boost::make_shared<ScriptedDevice>();
    boost::shared_ptr<io::io_dev_t> b = boost::make_shared<ScriptedDevice>();
    boost::shared_ptr<io::io_dev_t> c = boost::make_shared<ScriptedDevice>();

    void SetUp() override {
        flags.Set(0x5);
        pool.reset(new io_dev_pool_t(context, flags));
    }
};

TEST_F(PoolFixture, FindByKindTakesTheSmallestId) {
    EXPECT_EQ(pool->FindDevice(io_dev_pool_t::enTransport), nullptr);
    EXPECT_EQ(pool->GetTrafficControlDevice(), nullptr);
    pool->AddDevice(Id(9), a, io_dev_pool_t::enTransport);
    pool->AddDevice(Id(3), b, io_dev_pool_t::enTransport);
    pool->AddDevice(Id(5), c, io_dev_pool_t::enTrafficControl);
    EXPECT_EQ(pool->FindDevice(io_dev_pool_t::enTransport), b);
    EXPECT_EQ(pool->GetTrafficControlDevice(), c);
    EXPECT_EQ(pool->CountDevices(io_dev_pool_t::enTransport), 2u);

    std::vector<boost::shared_ptr<io::io_dev_t>> devices{c};
    pool->GetDevices(devices, io_dev_pool_t::enTransport);  // appended, in id order
    EXPECT_EQ(devices, (std::vector<boost::shared_ptr<io::io_dev_t>>{c, b, a}));
    std::vector<guid::guid_t> ids;
    pool->GetIds(ids, io_dev_pool_t::enTransport);
    EXPECT_EQ(ids, (std::vector<guid::guid_t>{Id(3), Id(9)}));
    EXPECT_TRUE(pool->ContainsAll({Id(3), Id(5)}));
    EXPECT_FALSE(pool->ContainsAll({Id(3), Id(4)}));
    EXPECT_TRUE(pool->ContainsAll({}));
}

TEST_F(PoolFixture, AddingAPresentIdReplacesItsEntry) {
    pool->AddDevice(Id(1), a, io_dev_pool_t::enTransport);
    pool->AddDevice(Id(1), b, io_dev_pool_t::enTrafficControl);
    EXPECT_EQ(pool->CountDevices(io_dev_pool_t::enTransport), 0u);
    EXPECT_EQ(pool->CountDevices(io_dev_pool_t::enTrafficControl), 1u);
    EXPECT_EQ(pool->GetTrafficControlDevice(), b);
    EXPECT_EQ(a.use_count(), 1);  // the pool let go of the device it replaced

    pool->RemoveTrafficControlDevice();
    EXPECT_EQ(pool->GetTrafficControlDevice(), nullptr);
    pool->RemoveTrafficControlDevice();  // none left: nothing happens
    pool->AddDevice(Id(2), c, io_dev_pool_t::enTransport);
    pool->Clear();
    EXPECT_EQ(pool->CountDevices(io_dev_pool_t::enTransport), 0u);
}

TEST_F(PoolFixture, SubPools) {
    pool->AddDevice(Id(1), a, io_dev_pool_t::enTransport);
    pool->AddDevice(Id(2), b, io_dev_pool_t::enTrafficControl);

    const auto sub = pool->CreateSubPool({Id(2)});
    EXPECT_EQ(sub->GetTrafficControlDevice(), b);  // shared, not copied
    EXPECT_EQ(sub->CountDevices(io_dev_pool_t::enTransport), 0u);
    EXPECT_EQ(sub->GetContext(), context);
    EXPECT_EQ(sub->GetFlags().GetValue(), 0x5u);

    const auto empty = pool->CreateSubPool({});
    EXPECT_EQ(empty->CountDevices(io_dev_pool_t::enTransport) +
                  empty->CountDevices(io_dev_pool_t::enTrafficControl),
              0u);
    EXPECT_EQ(empty->GetContext(), context);

    const long before = a.use_count();
    EXPECT_EQ(iotest::FailureOf([&] {
                  pool->CreateSubPool({Id(1), Id(7)});
              }),
              "TCP connections pool does not contain connection with ID '" + Id(7).ToString() + "'.");
    EXPECT_EQ(a.use_count(), before);  // the half-made pool is gone with its share of a
    EXPECT_EQ(pool->CountDevices(io_dev_pool_t::enTransport), 1u);
}

TEST(IoDevPoolTest, KindTexts) {
    EXPECT_EQ(io_dev_pool_t::KindToString(0), "transport");
    EXPECT_EQ(io_dev_pool_t::KindToString(1), "traffic control");
    EXPECT_EQ(io_dev_pool_t::KindToString(7), "unknown");
}

// Readers and writers on several threads; meant for ThreadSanitizer.
TEST_F(PoolFixture, SharedBetweenThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                pool->AddDevice(Id(static_cast<uint8_t>(t * 50 + i % 50)), a, i % 2);
                pool->FindDevice(i % 2);
                if (i % 10 == 0) pool->RemoveTrafficControlDevice();
                pool->CreateSubPool({});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(pool->CountDevices(0) + pool->CountDevices(1), 200u);
}

}  // namespace
