#include "os/system/uname_info.h"

#include <gtest/gtest.h>

#include "tests/support/run_command.h"

namespace {

TEST(UnameInfo, AgreesWithPython) {
    const auto python = testsupport::RunPython(
        "import os\n"
        "u = os.uname()\n"
        "print(u.sysname, u.nodename, u.release, u.version, u.machine,\n"
        "      open('/proc/sys/kernel/domainname').read().strip(), sep='\\n')\n");
    ASSERT_EQ(python.exitCode, 0) << python.err;
    lin::SUnameInfo info;
    info.systemName = "untouched";
    ASSERT_TRUE(lin::TryGetUnameInfo(info));
    EXPECT_EQ(info.systemName + "\n" + info.nodeName + "\n" + info.release + "\n" + info.version + "\n" +
                  info.machine + "\n" + info.domainName + "\n",
              python.out);
}

}  // namespace
