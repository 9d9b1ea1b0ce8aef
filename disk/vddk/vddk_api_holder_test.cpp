#include "disk/core/vddk_api_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "disk/vddk/testing/vddk_test_support.h"
#include "disk/vddk/vddk_api_factory.h"
#include "tests/stand_in/vddk/standin_client.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace disklib::vddk::api;
using testsupport::FailureOf;

// The library's stack installed as the holder's creator, TMPDIR in the test's folder.
class VddkHolderTest : public testing::Test {
protected:
    VddkHolderTest() : m_previous(InstallVddkApiCreator()) {
        const char* tmp = ::getenv("TMPDIR");
        if (tmp) m_tmpdir = tmp;
        ::setenv("TMPDIR", m_dir.Path().c_str(), 1);
    }
    ~VddkHolderTest() override {
        SetVddkApiCreator(m_previous);
        if (m_tmpdir)
            ::setenv("TMPDIR", m_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    testsupport::TempDir m_dir;
    vddktest::ScopedMessageConverter m_converter;

private:
    vddk_api_creator_t m_previous;
    std::optional<std::string> m_tmpdir;
};

std::string HolderLibDir(unsigned major, unsigned minor) {
    return vddksi::VersionDir(std::string(ZU_BINARY_DIR) + "/disk/vddk", major, minor);
}

TEST_F(VddkHolderTest, DefaultVersionLoadsSixZero) {
    vddksi::client_t standin(vddksi::ModulePath(HolderLibDir(6, 0)));
    logging::log_capture_t capture;
    CVddkApiHolder holder;
    vddk_api_ptr_t first = holder.GetApi(false, false);
    EXPECT_EQ(1u,
              capture.CountLinesWith("VDDK API version is not specified. Using default configuration: 6.0"));
    EXPECT_EQ(HolderLibDir(6, 0), standin.LastText("VixDiskLib_InitEx", 5));
    EXPECT_EQ(6u, standin.init_major());
    EXPECT_EQ(0u, standin.init_minor());
    EXPECT_EQ(first, holder.GetApi(true, true));
    holder.Destroy();
    EXPECT_EQ("VDDK instance was destroyed", FailureOf([&] { holder.GetApi(false, false); }));
    holder.Destroy();
    EXPECT_EQ(0u, standin.calls_of("VixDiskLib_Exit"));
    first.reset();
    EXPECT_EQ(1u, standin.calls_of("VixDiskLib_Exit"));
}

TEST_F(VddkHolderTest, UnsupportedVersionFailsEveryGetApi) {
    CVddkApiHolder holder;
    holder.SetVersion(7, 1);
    EXPECT_EQ("Unsupported VDDK version: 7.1", FailureOf([&] { holder.GetApi(false, false); }));
    EXPECT_EQ("Unsupported VDDK version: 7.1", FailureOf([&] { holder.GetApi(false, false); }));
    EXPECT_EQ("VDDK API version is already set", FailureOf([&] { holder.SetVersion(6, 7); }));
}

}  // namespace
