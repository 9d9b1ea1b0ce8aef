#include "plugin/mongo/driver/driver_init.h"

#include <gtest/gtest.h>

#include <string>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "plugin/mongo/driver/client_factory.h"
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

// A warning of the driver (an option it does not know) reaches the plug-in's "mongo_lib" section
// at warning level, and neither the host's standard output nor its standard error.
TEST(DriverInitTest, TheDriversOwnLinesGoToThePluginLogOnly) {
    EnsureDriverInitialized();
    logging::log_capture_t capture;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ParseUri("mongodb://backup:s3cret-word@127.0.0.1:27017/?noSuchOption=1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    const auto lines = iotest::LinesWith(capture, "Unsupported URI option \"nosuchoption\"");
    ASSERT_EQ(lines.size(), 1u) << capture.GetText();
    EXPECT_NE(lines[0].find("mongo_lib"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
    EXPECT_EQ(capture.GetText().find("s3cret-word"), std::string::npos) << capture.GetText();
}

}  // namespace
}  // namespace mongo::driver
