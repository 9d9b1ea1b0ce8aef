/*
 * Checks the device number's text parsing, its printing and ordering, and its conversion to and
 * from dev_t, then the two path lookups. The expected values come from outside the code under
 * test: glibc's makedev for the bit layout, and the stat command with Python's os module for a
 * real file's device.
 */
#include "os/system/device_number.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/exc/errno_exc.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DeviceNumber, FromString) {
    // The trace stops at the opening bracket; each failing case adds its own input and the closing
    // "].".
    const std::string trace = "\n--tr:SDeviceNumber: Failed to convert from string [";
    const struct {
        std::string text;
        std::string failure;  // empty: parses to 8:1
    } cases[] = {
        {"8:1", ""},
        {"8::1", ""},
        {":8:1", ""},
        {"8:1:", ""},
        {"8", "Bad format." + trace + "8]."},
        {"8:1:2", "Bad format." + trace + "8:1:2]."},
        {"", "Bad format." + trace + "]."},
        {"a:1", "Cannot convert string value to signed integer. Given string: [a]." + trace + "a:1]."},
    };
    for (const auto& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(SDeviceNumber::FromString(c.text), SDeviceNumber(8, 1)) << c.text;
        } else {
            EXPECT_EQ(testsupport::FailureOf([&] { SDeviceNumber::FromString(c.text); }), c.failure);
        }
    }
}

TEST(DeviceNumber, TextOrderAndDevT) {
    EXPECT_EQ(SDeviceNumber(253, 0).ToString(), "253:0");
    EXPECT_EQ(SDeviceNumber().ToString(), "0:0");
    EXPECT_EQ(SDeviceNumber(-1, 7).ToString(), "-1:7");
    EXPECT_TRUE(SDeviceNumber().IsNull());
    EXPECT_FALSE(SDeviceNumber(0, 1).IsNull());

    // Starts out of order: -1:9 must come first, where an unsigned comparison of the majors would
    // put it last, and 1:5 before 1:6 shows that equal majors fall back to the minor.
    std::vector<SDeviceNumber> numbers = {{2, 0}, {1, 6}, {0, 0}, {1, 5}, {-1, 9}};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<SDeviceNumber>{{-1, 9}, {0, 0}, {1, 5}, {1, 6}, {2, 0}}));
    EXPECT_NE(SDeviceNumber(1, 5), SDeviceNumber(1, 6));

    // The C library's layout, in both directions, for numbers that need every bit group.
    for (const SDeviceNumber number : {SDeviceNumber(259, 65536), SDeviceNumber(8, 1),
                                       SDeviceNumber(4095, 255), SDeviceNumber(0x7FFFFFFF, 0x7FFFFFFF)}) {
        // 8:1 packs to 0x801, and 259:65536 to 0x10010300, where minor bit 16 lands on bit 28.
        // 4095:255 just fills the two low groups (0xFFFFF), and the 0x7FFFFFFF pair reaches the
        // high ones.
        const dev_t value = mountutils::MakeDevNumber(number);
        EXPECT_EQ(value, makedev(number.major, number.minor)) << number.ToString();
        EXPECT_EQ(SDeviceNumber::FromDevT(value), number) << number.ToString();
    }
}

TEST(DeviceNumber, OfPathsAgreesWithStat) {
    testsupport::TempDir dir("zu_devno");
    const std::string file = dir.WriteFile("file", "x");
    // stat prints st_dev as one decimal number; the script splits it with os.major and os.minor,
    // after the line end is cut off.
    const auto stat = testsupport::RunCommand({"stat", "-c", "%d", file});
    ASSERT_EQ(stat.exitCode, 0) << stat.err;
    const auto python =
        testsupport::RunPython("import os, sys\nd = int(sys.argv[1])\nprint(os.major(d), os.minor(d))",
                               {stat.out.substr(0, stat.out.find('\n'))});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream fields(python.out);
    // Empty output would leave both at -1 rather than at 0:0, the null device number.
    int32_t major = -1;
    int32_t minor = -1;
    fields >> major >> minor;
    EXPECT_EQ(SDeviceNumber::FromFileName(file), SDeviceNumber(major, minor));
    // /dev/null is the character device 1:3 on every Linux.
    EXPECT_EQ(SDeviceNumber::FromDeviceName("/dev/null"), SDeviceNumber(1, 3));

    // Never created in the fresh directory, so the lookup fails with ENOENT.
    const std::string missing = dir / "missing";
    try {
        SDeviceNumber::FromFileName(missing);
        FAIL() << "a missing path has a device";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("\n--tr:SDeviceNumber: Failed to get device by file name [" +
                                             missing + "]."),
                  std::string::npos)
            << e.what();
    }
    EXPECT_NE(testsupport::FailureOf([&] {
                  SDeviceNumber::FromDeviceName(missing);
              }).find("\n--tr:SDeviceNumber: Failed to get device by name [" + missing + "]."),
              std::string::npos);
}

}  // namespace
