#include "io/devices/close_device.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/cnt/array.h"
#include "io/devices/mem_dev.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"

namespace {

using iotest::LinesWith;
using iotest::ScriptedDevice;

TEST(CloseDeviceTest, AnEmptyPointerDoesNothing) {
    logging::log_capture_t log;
    boost::shared_ptr<io::io_dev_t> dev;
    io::CloseDevice(dev);
    io::SafeCloseDevice(dev);
    { io::CDevCloseGuard guard(dev); }
    EXPECT_TRUE(log.GetLines().empty());
}

TEST(CloseDeviceTest, AClosableDeviceIsClosedAndLetGo) {
    auto device = boost::make_shared<ScriptedDevice>();
    boost::shared_ptr<io::io_dev_t> dev = device;
    io::CloseDevice(dev);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(device->closeCount, 1);
}

TEST(CloseDeviceTest, ADeviceThatCannotBeClosedIsOnlyLogged) {
    logging::log_capture_t log;
    boost::shared_ptr<io::io_dev_t> dev = boost::make_shared<io::mem_dev_tt<cnt::array_t<char>>>();
    io::CloseDevice(dev);
    EXPECT_NE(dev, nullptr);
    const auto lines =
        iotest::LinesWith(log, "IO device does not support close method. Type: [N2io8io_dev_tE]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("ERR"), std::string::npos);  // a message, not an error
}

TEST(CloseDeviceTest, AFailedCloseKeepsTheDeviceAndPropagates) {
    auto device = boost::make_shared<ScriptedDevice>();
    device->failClose = true;
    boost::shared_ptr<io::io_dev_t> dev = device;
    EXPECT_THROW(io::CloseDevice(dev), exc::runtime_exc_t);
    EXPECT_EQ(dev, device);
}

TEST(CloseDeviceTest, SafeCloseTriesTwiceLogsBothAndReturns) {
    logging::log_capture_t log;
    auto device = boost::make_shared<ScriptedDevice>();
    device->failClose = true;
    EXPECT_NO_THROW(io::SafeCloseDevice(device));
    EXPECT_EQ(device->closeCount, 2);
    EXPECT_EQ(iotest::LinesWith(log, "inner close failed").size(), 2u);
    EXPECT_EQ(iotest::LinesWith(log, "Failed to close I/O device").size(), 1u);
}

TEST(CloseDeviceTest, TheGuardClosesWhatTheOwnerDidNotClose) {
    auto device = boost::make_shared<ScriptedDevice>();
    {
        io::CDevCloseGuard guard(device);
        // work fails here: the guard closes on the way out
    }
    EXPECT_EQ(device->closeCount, 1);

    auto closedByOwner = boost::make_shared<ScriptedDevice>();
    {
        io::CDevCloseGuard guard(closedByOwner);
        io::CloseDevice(guard.device);
        EXPECT_EQ(guard.device, nullptr);
    }
    EXPECT_EQ(closedByOwner->closeCount, 1);

    auto released = boost::make_shared<ScriptedDevice>();
    {
        io::CDevCloseGuard guard(released);
        guard.Release();
    }
    EXPECT_EQ(released->closeCount, 0);

    logging::log_capture_t log;
    auto failing = boost::make_shared<ScriptedDevice>();
    failing->failClose = true;
    EXPECT_NO_THROW({ io::CDevCloseGuard guard(failing); });
    EXPECT_EQ(iotest::LinesWith(log, "inner close failed").size(), 1u);
}

}  // namespace
