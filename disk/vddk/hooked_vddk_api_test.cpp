#include "disk/vddk/hooked_vddk_api.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/text/encoding.h"
#include "disk/vddk/testing/fake_vddk_api.h"
#include "disk/vddk/vddk_libs.h"
#include "disk/vddk/vddk_temp_directory.h"
#include "tests/stand_in/vddk/standin_client.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace disklib::vddk::api;
using namespace disklib::vddk::api::impl;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FailureOf;

// What reached the real functions behind the replacements.
struct SRealCall {
    std::string path;
    int flags;
    bool hasMode;
    mode_t mode;
};
std::mutex g_realMutex;
std::vector<SRealCall> g_realCalls;

int RecordingOpen64(const char* path, int flags, bool hasMode, mode_t mode) {
    {
        std::lock_guard<std::mutex> lock(g_realMutex);
        g_realCalls.push_back({path ? path : "", flags, hasMode, mode});
    }
    return GetDefaultVddkRealFunctions().open64(path, flags, hasMode, mode);
}
void* RecordingDlopen(const char* file, int flags) {
    {
        std::lock_guard<std::mutex> lock(g_realMutex);
        g_realCalls.push_back({file ? file : "", flags, false, 0});
    }
    return GetDefaultVddkRealFunctions().dlopen(file, flags);
}
std::vector<SRealCall> TakeRealCalls() {
    std::lock_guard<std::mutex> lock(g_realMutex);
    return std::exchange(g_realCalls, {});
}

// The recording real functions, TMPDIR in the test's folder, and the library's directory removed
// afterwards.
class HookedVddkTest : public testing::Test {
protected:
    HookedVddkTest() {
        m_previous = SetVddkRealFunctions({&RecordingOpen64, &RecordingDlopen});
        TakeRealCalls();
        const char* tmp = ::getenv("TMPDIR");
        m_tmpdir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", m_dir.Path().c_str(), 1);
    }
    ~HookedVddkTest() override {
        RemoveVddkTempDirectory();
        if (m_tmpdir)
            ::setenv("TMPDIR", m_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        SetVddkRealFunctions(m_previous);
    }
    // The name a fixed scheme would have taken, which another user could make first.
    std::string FixedTempName() const { return (m_dir / ("orselagent_" + std::to_string(::getpid()))); }

    testsupport::TempDir m_dir;
    vddktest::ScopedMessageConverter m_converter;

private:
    SVddkRealFunctions m_previous{};
    std::optional<std::string> m_tmpdir;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HookedVddkTest, WithoutTheFirstModuleNoHooksAndConstructionGoesOn) {
    logging::log_capture_t capture;
    auto record = std::make_shared<vddktest::SFakeVddkRecord>();
    std::wstring given;
    CHookedVddkApiLinux hooked(
        [&](const std::wstring& config) {
            given = config;
            return boost::make_shared<vddktest::CFakeVddkApi>(record);
        },
        L"", vddksi::WithoutQueryDir());
    EXPECT_EQ(1u, capture.CountLinesWith("failed to open library libdiskLibPlugin.so"));
    EXPECT_EQ(0u, capture.CountLinesWith("libvmacore.so"));
    EXPECT_EQ(GetVddkTempDirectory() + "/tmpconfig.ini", WideToUtf8(given));
    EXPECT_EQ(1048576u, hooked.GetDiskSize(SVddkDiskHandle{}));
}

TEST_F(HookedVddkTest, ReplacementOpenRefusesFirmwareTablesOnly) {
    struct SCase {
        std::string path;
        int flags;
        bool blocked;
        bool hasMode;
    };
    const std::string file = m_dir / "file";
    std::ofstream(file) << "x";
    const std::vector<SCase> cases = {
        {"/dev/mem", O_RDONLY, true, false},
        {"/sys/firmware/efi/systab", O_RDONLY, true, false},
        {"/sys/firmware/dmi/entries/1-0/raw", O_RDONLY, true, false},
        {"/sys/firmware/dmi/tables/DMI", O_RDWR, true, false},
        {"/dev/mem2", O_RDONLY, false, false},
        {file, O_RDONLY, false, false},
        {m_dir / "created", O_WRONLY | O_CREAT, false, true},
        {m_dir.Path().string(), O_TMPFILE | O_RDWR, false, true},
        {m_dir.Path().string(), O_DIRECTORY | O_RDONLY, false, false},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.path);
        errno = 0;
        const int fd = HookedOpen64(test.path.c_str(), test.flags, 0640);
        const std::vector<SRealCall> calls = TakeRealCalls();
        if (test.blocked) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ENOENT, errno);
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(test.path, calls[0].path);
        EXPECT_EQ(test.hasMode, calls[0].hasMode);
        if (test.hasMode) {
            EXPECT_EQ(0640u, calls[0].mode);
        }
        if (fd >= 0) ::close(fd);
    }
}

TEST_F(HookedVddkTest, ReplacementDlopenKeepsTheVimModulesLoaded) {
    HookedDlopen("libsomething.so", RTLD_NOW);
    HookedDlopen("/opt/x/libvixDiskLibVim.so.8", RTLD_NOW);
    const std::vector<SRealCall> calls = TakeRealCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(RTLD_NOW, calls[0].flags);
    EXPECT_EQ(RTLD_NOW | RTLD_NODELETE, calls[1].flags);

    const std::string copy = m_dir / "libvixDiskLibVim_test.so";
    std::filesystem::copy_file(
        vddksi::VersionDir(std::string(ZU_BINARY_DIR) + "/disk/vddk", 6, 7) + "/lib64/libvmacore.so", copy);
    void* handle = HookedDlopen(copy.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle);
    ::dlclose(handle);
    EXPECT_TRUE(vddksi::IsLoaded(copy));
}

TEST_F(HookedVddkTest, TheLibrarysModulesCallTheReplacementsWhileHooked) {
    const std::string libDir = vddksi::VersionDir(std::string(ZU_BINARY_DIR) + "/disk/vddk", 6, 7);
    vddksi::client_t standin(vddksi::ModulePath(libDir));
    void* plugin = ::dlopen((libDir + "/lib64/libdiskLibPlugin.so").c_str(), RTLD_NOW);
    void* vmacore = ::dlopen((libDir + "/lib64/libvmacore.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(plugin && vmacore);
    using open_fn_t = int32_t (*)(const char*, int32_t);
    const std::vector<std::pair<std::string, open_fn_t>> opens = {
        {"plugin", reinterpret_cast<open_fn_t>(::dlsym(plugin, "vddksi_plugin_open"))},
        {"vmacore", reinterpret_cast<open_fn_t>(::dlsym(vmacore, "vddksi_vmacore_open"))},
        {"vixDiskLib", reinterpret_cast<open_fn_t>(
                           ::dlsym(::dlopen(vddksi::ModulePath(libDir).c_str(), RTLD_NOW), "vddksi_open"))},
    };
    const std::string file = m_dir / "file";
    std::ofstream(file) << "x";
    std::ofstream(m_dir / "source.ini") << "a = 1\nb = 2";
    std::string held;
    {
        auto hooked = CreateHookedVddkApiLinux(
            [&](const std::wstring& config) {
                return CreateVddkLib67(Utf8ToWide(libDir), Utf8ToWide(vddksi::ModulePath(libDir)), true,
                                       config);
            },
            Utf8ToWide(m_dir / "source.ini"), libDir);
        held = GetVddkTempDirectory();
        EXPECT_EQ(held + "/tmpconfig.ini", standin.LastText("VixDiskLib_InitEx", 6));
        EXPECT_EQ("a = 1\nb = 2\n\ntmpDirectory = " + held + "\n", ReadFile(held + "/tmpconfig.ini"));
        EXPECT_EQ(0700u, testsupport::PathMode(held));
        for (const auto& [name, open] : opens) {
            SCOPED_TRACE(name);
            errno = 0;
            EXPECT_EQ(-1, open("/dev/mem", O_RDONLY));
            EXPECT_EQ(ENOENT, errno);
            const int fd = open(file.c_str(), O_RDONLY);
            EXPECT_GE(fd, 0);
            if (fd >= 0) ::close(fd);
            const std::vector<SRealCall> calls = TakeRealCalls();
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(file, calls[0].path);
        }
    }
    // Destroyed: the directory is gone and the modules call the real functions again.
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_EQ("VixDiskLib_Exit", std::string(standin.call_name(standin.call_count() - 1)));
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        const int fd = open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
        EXPECT_TRUE(TakeRealCalls().empty());
    }
    ::dlclose(plugin);
    ::dlclose(vmacore);
}

TEST_F(HookedVddkTest, ConfigurationCopies) {
    const std::string directory = m_dir / "private";
    ::mkdir(directory.c_str(), 0700);
    const std::string source = m_dir / "source.ini";
    const std::string target = directory + "/tmpconfig.ini";
    const std::string tail = "\ntmpDirectory = " + directory + "\n";
    struct SCase {
        std::string name;
        std::optional<std::string> sourceText;  // nullopt: no source file
        std::string sourcePath;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"two lines without a final line feed", "x = 1\ny = 2", source, "x = 1\ny = 2\n" + tail},
        {"an empty source", "", source, tail},
        {"no source path", std::nullopt, "", tail},
        {"a source that names nothing", std::nullopt, m_dir / "missing.ini", tail},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(source);
        if (test.sourceText) std::ofstream(source) << *test.sourceText;
        std::ofstream(target) << "an older copy that must go\n";
        EXPECT_EQ(target, CreateHookedVddkConfig(directory, test.sourcePath));
        EXPECT_EQ(test.expected, ReadFile(target));
        EXPECT_EQ(0600u, testsupport::PathMode(target));
    }
    // A link planted in its place is removed, never written through.
    const std::string victim = m_dir / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::remove(target);
    std::filesystem::create_symlink(victim, target);
    CreateHookedVddkConfig(directory, "");
    EXPECT_EQ("keep", ReadFile(victim));
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(tail, ReadFile(target));
}

// The directory is made under a name no one had: whatever another user put at the name a fixed scheme
// would take (a link, a file, a folder of theirs) stays as it was and stops nothing.
TEST_F(HookedVddkTest, TheTemporaryDirectoryIsPrivateAndFresh) {
    const std::string first = GetVddkTempDirectory();
    EXPECT_EQ(first, GetVddkTempDirectory());
    EXPECT_EQ(0u, first.rfind(FixedTempName() + "_", 0)) << first;
    EXPECT_EQ(0700u, testsupport::PathMode(first));
    RemoveVddkTempDirectory();
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string fixed = FixedTempName();
    const std::string elsewhere = m_dir / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    struct SCase {
        std::string name;
        std::function<void()> plant;
    };
    const std::vector<SCase> cases = {
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, fixed); }},
        {"a file", [&] { std::ofstream(fixed) << "x"; }},
        {"a directory others may enter", [&] { ::mkdir(fixed.c_str(), 0777); }},
        {"a directory of another user",
         [&] {
             ::mkdir(fixed.c_str(), 0700);
             ASSERT_EQ(0, ::chown(fixed.c_str(), 65534, 65534));
         }},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.name == "a directory of another user" && ::geteuid() != 0) continue;
        test.plant();
        struct stat before {};
        ASSERT_EQ(0, ::lstat(fixed.c_str(), &before));
        const std::string path = GetVddkTempDirectory();
        EXPECT_NE(path, fixed);
        struct stat st {};
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 0777);
        EXPECT_EQ(::geteuid(), st.st_uid);
        struct stat after {};
        ASSERT_EQ(0, ::lstat(fixed.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        RemoveVddkTempDirectory();
        EXPECT_FALSE(std::filesystem::exists(path));
        std::filesystem::remove(fixed);
    }
}

}  // namespace
