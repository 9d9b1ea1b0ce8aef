#include "disk/core/vddk_api_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <future>

#include "disk/vddk/testing/fake_vddk_api.h"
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

// The interface is built without the holder's lock (the creation waits for the library's thread):
// a second first caller waits for that one build and gets its interface, the creator runs once, a
// destruction meanwhile ends the waiter's wait, and a creator that asks for what it builds is told so.
TEST(VddkHolder, OneBuildWithoutTheLockForCallersAtOnce) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> created{0};
    const vddk_api_creator_t previous =
        SetVddkApiCreator([&](uint32_t, uint32_t, bool, bool) -> vddk_api_ptr_t {
            if (created++ == 0) {
                entered.set_value();
                released.wait();
            }
            return boost::make_shared<vddktest::CFakeVddkApi>(std::make_shared<vddktest::SFakeVddkRecord>());
        });
    {
        CVddkApiHolder holder;
        holder.SetVersion(6, 7);
        auto first = std::async(std::launch::async, [&] { return holder.GetApi(false, false); });
        entered.get_future().wait();
        // The builder holds no lock: the holder answers meanwhile.
        EXPECT_FALSE(holder.IsDestroyed());
        auto second = std::async(std::launch::async, [&] { return holder.GetApi(false, false); });
        release.set_value();
        const vddk_api_ptr_t a = first.get();
        EXPECT_EQ(a, second.get());
        EXPECT_EQ(created, 1);
    }
    {
        std::promise<void> inside;
        std::promise<void> go;
        std::shared_future<void> gone = go.get_future().share();
        CVddkApiHolder holder;
        holder.SetVersion(6, 7);
        SetVddkApiCreator([&](uint32_t, uint32_t, bool, bool) -> vddk_api_ptr_t {
            inside.set_value();
            gone.wait();
            return boost::make_shared<vddktest::CFakeVddkApi>(std::make_shared<vddktest::SFakeVddkRecord>());
        });
        auto building =
            std::async(std::launch::async, [&] { return FailureOf([&] { holder.GetApi(false, false); }); });
        inside.get_future().wait();
        holder.Destroy();
        go.set_value();
        EXPECT_EQ(building.get(), "VDDK instance was destroyed");
        EXPECT_EQ(FailureOf([&] { holder.GetApi(false, false); }), "VDDK instance was destroyed");
    }
    {
        CVddkApiHolder holder;
        holder.SetVersion(6, 7);
        SetVddkApiCreator([&](uint32_t, uint32_t, bool, bool) -> vddk_api_ptr_t {
            holder.GetApi(false, false);
            return {};
        });
        EXPECT_EQ(FailureOf([&] { holder.GetApi(false, false); }),
                  "VDDK interface is asked for while it is being built");
        EXPECT_FALSE(holder.IsDestroyed());
    }
    SetVddkApiCreator(previous);
}

TEST_F(VddkHolderTest, UnsupportedVersionFailsEveryGetApi) {
    CVddkApiHolder holder;
    holder.SetVersion(7, 1);
    EXPECT_EQ("Unsupported VDDK version: 7.1", FailureOf([&] { holder.GetApi(false, false); }));
    EXPECT_EQ("Unsupported VDDK version: 7.1", FailureOf([&] { holder.GetApi(false, false); }));
    EXPECT_EQ("VDDK API version is already set", FailureOf([&] { holder.SetVersion(6, 7); }));
}

}  // namespace
