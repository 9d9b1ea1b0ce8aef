#include "os/system/own_module_path.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "os/system/executable_path.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kOwnPathModule = std::string(ZU_BINARY_DIR) + "/tests/modules/libzu_own_path_module.so";

// What `readlink -f` makes of a path.
std::string Resolved(const std::string& path) {
    const testsupport::CommandResult result = testsupport::RunCommand({"readlink", "-f", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string text = result.out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Runs in a folder and comes back to the previous one.
class CScopedWorkingDir {
public:
    explicit CScopedWorkingDir(const std::filesystem::path& dir)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CScopedWorkingDir() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// Loads a library by the given name, asks it for its own path and unloads it.
std::string AskLoadedModule(const std::string& loadName, bool failRealPath) {
    void* handle = ::dlopen(loadName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::string("dlopen: ") + ::dlerror();
    using AskFn = std::size_t (*)(int, char*, std::size_t);
    const auto ask = reinterpret_cast<AskFn>(::dlsym(handle, "zu_own_module_path"));
    std::string answer = "no entry point";
    if (ask != nullptr) {
        char buffer[4096] = {};
        ask(failRealPath ? 1 : 0, buffer, sizeof(buffer));
        answer = buffer;
    }
    ::dlclose(handle);
    return answer;
}

TEST(OwnModulePathTest, NamesTheLibraryFileHowEverItWasLoaded) {
    const testsupport::TempDir dir("ownpath");
    // Each case loads its own copy, so the loader never hands back a library loaded earlier under
    // another name.
    std::filesystem::create_directories(dir.Path() / "lib" / "sub");
    const auto copy = [&](const std::string& name) {
        const std::filesystem::path target = dir.Path() / "lib" / name;
        std::filesystem::copy_file(kOwnPathModule, target);
        return target.string();
    };
    const std::string relativeCopy = copy("libownpath_relative.so");
    const std::string linkedCopy = copy("libownpath_linked.so");
    const std::string mapsCopy = copy("libownpath_maps.so");
    std::filesystem::create_symlink("../libownpath_linked.so", dir.Path() / "lib" / "sub" / "alias.so");

    const CScopedWorkingDir inTemp(dir.Path());
    struct SCase {
        const char* what;
        std::string loadName;
        bool failRealPath;
        std::string expected;
    };
    const SCase cases[] = {
        {"relative path", "./lib/sub/../libownpath_relative.so", false, Resolved(relativeCopy)},
        {"symbolic link", (dir.Path() / "lib" / "sub" / "alias.so").string(), false, Resolved(linkedCopy)},
        {"relative link", "./lib/sub/alias.so", false, Resolved(linkedCopy)},
        {"realpath fails: found among the mappings", "./lib/sub/../libownpath_maps.so", true,
         Resolved(mapsCopy)},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(AskLoadedModule(c.loadName, c.failRealPath), c.expected) << c.what;
    }
}

TEST(OwnModulePathTest, UnresolvedAbsoluteNameWithoutMappingIsTakenAsIs) {
    // Loaded through a link whose own name no mapping ends with (the kernel shows the target's
    // name): with realpath failing, the loader's absolute name is the answer.
    const testsupport::TempDir dir("ownpath");
    const std::filesystem::path target = dir.Path() / "libownpath_target.so";
    std::filesystem::copy_file(kOwnPathModule, target);
    const std::filesystem::path link = dir.Path() / "link_name.so";
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(AskLoadedModule(link.string(), true), link.string());
}

TEST(OwnModulePathTest, InTheExecutableItIsTheExecutable) {
    EXPECT_EQ(util::GetOwnModulePath(), Resolved(lin::GetExecutablePath()));
}

}  // namespace
