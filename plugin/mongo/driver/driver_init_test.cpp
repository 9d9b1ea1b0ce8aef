#include "plugin/mongo/driver/driver_init.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/plugin_library.h"
#include "tests/support/run_command.h"

namespace mongo::driver {
namespace {

// The host may use the C driver too: the shipped library initialises it but never cleans it up,
// not even when the plug-in is released or unloaded.
TEST(DriverInitTest, TheShippedLibraryNeverCleansTheDriverUp) {
    const auto nm = testsupport::RunCommand(
        {"nm", "--dynamic", "--undefined-only", testhost::plugin_library_t::DefaultPath()});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    EXPECT_NE(nm.out.find("U mongoc_init"), std::string::npos) << nm.out;
    EXPECT_EQ(nm.out.find("mongoc_cleanup"), std::string::npos) << nm.out;
}

}  // namespace
}  // namespace mongo::driver
