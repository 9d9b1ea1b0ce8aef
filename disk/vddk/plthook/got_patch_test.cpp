#include "disk/vddk/plthook/got_patch.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::StartsWith;

std::string ProbePath(const std::string& name) {
    return std::string(ZU_BINARY_DIR) + "/disk/vddk/plthook/probes/libplt_probe_" + name + ".so";
}

const std::vector<std::string> kProbes = {"lazy", "now", "noplt"};

bool IsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// One probe loaded for the test, with its two functions.
struct SProbe {
    explicit SProbe(const std::string& name) : path(ProbePath(name)) {
        handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!handle) throw std::runtime_error(::dlerror());
        open = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "plt_probe_open"));
        dlopenFn = reinterpret_cast<void* (*)(const char*)>(::dlsym(handle, "plt_probe_dlopen"));
    }
    ~SProbe() { ::dlclose(handle); }
    uint64_t LoadBase() const {
        link_map* map = nullptr;
        ::dlinfo(handle, RTLD_DI_LINKMAP, &map);
        return map->l_addr;
    }

    std::string path;
    void* handle = nullptr;
    int (*open)(const char*) = nullptr;
    void* (*dlopenFn)(const char*) = nullptr;
};

std::vector<std::string> g_recorded;
int RecordingOpen64(const char* path, int, ...) {
    g_recorded.push_back(path);
    return -42;
}

// (offset, name) of every slot readelf lists as a jump slot or a data slot.
std::set<std::pair<uint64_t, std::string>> ReadelfSlots(const std::string& path) {
    const testsupport::CommandResult result = testsupport::RunCommand({"readelf", "-rW", path});
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::set<std::pair<uint64_t, std::string>> slots;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string offset, info, type, value, name;
        fields >> offset >> info >> type;
        if (type != "R_X86_64_JUMP_SLOT" && type != "R_X86_64_GLOB_DAT") continue;
        fields >> value >> name;
        name = name.substr(0, name.find('@'));
        if (name == "+") name.clear();
        slots.emplace(std::stoull(offset, nullptr, 16), name);
    }
    return slots;
}

TEST(GotPatch, EnumeratesTheSlotsReadelfShows) {
    for (const std::string& name : kProbes) {
        SCOPED_TRACE(name);
        SProbe probe(name);
        SGotPatchModule* module = nullptr;
        ASSERT_EQ(0, GotPatchOpen(&module, probe.path.c_str())) << GotPatchLastError();
        std::set<std::pair<uint64_t, std::string>> slots;
        uint32_t position = 0;
        const char* symbol = nullptr;
        void** slot = nullptr;
        int32_t result = 0;
        while ((result = GotPatchNextEntry(module, &position, &symbol, &slot)) == 0)
            slots.emplace(reinterpret_cast<uint64_t>(slot) - probe.LoadBase(), symbol);
        EXPECT_EQ(-1, result);
        EXPECT_EQ(ReadelfSlots(probe.path), slots);
        EXPECT_TRUE(slots.count({0, ""}) == 0);
        GotPatchClose(module);
    }
}

TEST(GotPatch, ReplacesAndRestoresOpen64InEachKindOfObject) {
    testsupport::TempDir dir;
    const std::string file = dir / "real";
    std::ofstream(file) << "x";
    for (const std::string& name : kProbes) {
        SCOPED_TRACE(name);
        SProbe probe(name);
        SGotPatchModule* module = nullptr;
        ASSERT_EQ(0, GotPatchOpen(&module, probe.path.c_str())) << GotPatchLastError();
        void** slot = nullptr;
        uint32_t position = 0;
        const char* symbol = nullptr;
        while (GotPatchNextEntry(module, &position, &symbol, &slot) == 0 && std::string(symbol) != "open64") {
        }
        ASSERT_EQ("open64", std::string(symbol));
        void* const before = *slot;
        const int32_t protectionBefore = GotPatchProtectionIn("/proc/self/maps", slot);

        void* previous = nullptr;
        g_recorded.clear();
        ASSERT_EQ(0, GotPatchReplace(module, "open64", reinterpret_cast<void*>(&RecordingOpen64), &previous))
            << GotPatchLastError();
        EXPECT_EQ(before, previous);
        EXPECT_EQ(-42, probe.open("/hooked/path"));
        EXPECT_EQ(std::vector<std::string>{"/hooked/path"}, g_recorded);
        // Our own imports stay real.
        const int own = ::open64(file.c_str(), O_RDONLY);
        EXPECT_GE(own, 0);
        ::close(own);
        EXPECT_EQ(1u, g_recorded.size());
        EXPECT_EQ(protectionBefore, GotPatchProtectionIn("/proc/self/maps", slot));

        ASSERT_EQ(0, GotPatchReplace(module, "open64", previous, nullptr)) << GotPatchLastError();
        EXPECT_EQ(before, *slot);
        const int fd = probe.open(file.c_str());
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(1u, g_recorded.size());
        if (name != "lazy") {
            EXPECT_EQ(PROT_READ, protectionBefore);
        }
        GotPatchClose(module);
    }
}

TEST(GotPatch, ReportsItsFailures) {
    SGotPatchModule* module = reinterpret_cast<SGotPatchModule*>(1);
    const std::string missing = std::string(ZU_BINARY_DIR) + "/no/such/libmissing.so";
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, GotPatchOpen(&module, missing.c_str()));
    EXPECT_EQ("___PLT___ can't open '" + missing + "' with dlopen\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, module);
    EXPECT_THAT(GotPatchLastError(), StartsWith("dlopen error: "));
    EXPECT_FALSE(IsLoaded(missing));
    // A probe not loaded by anyone stays unloaded too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, GotPatchOpen(&module, ProbePath("lazy").c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsLoaded(ProbePath("lazy")));

    SProbe probe("now");
    ASSERT_EQ(0, GotPatchOpen(&module, probe.path.c_str()));
    EXPECT_EQ(3, GotPatchReplace(module, "nosuch", nullptr, nullptr));
    EXPECT_STREQ("no such function: nosuch", GotPatchLastError());
    // A prefix of an imported name is no match.
    EXPECT_EQ(3, GotPatchReplace(module, "open", nullptr, nullptr));
    GotPatchClose(module);
    EXPECT_EQ(4, GotPatchReplace(nullptr, "open64", nullptr, nullptr));
    EXPECT_STREQ("invalid argument: The first argument is null.", GotPatchLastError());
    GotPatchClose(nullptr);
    EXPECT_EQ(1, GotPatchOpenByHandle(&module, nullptr));
    EXPECT_STREQ("NULL handle", GotPatchLastError());

    ASSERT_EQ(0, GotPatchOpen(&module, nullptr)) << GotPatchLastError();
    uint32_t position = 0;
    const char* name = nullptr;
    void** slot = nullptr;
    EXPECT_EQ(0, GotPatchNextEntry(module, &position, &name, &slot));
    GotPatchClose(module);

    ASSERT_EQ(0, GotPatchOpenByAddress(&module, reinterpret_cast<const void*>(probe.open)));
    EXPECT_EQ(probe.LoadBase(), module->loadBase);
    GotPatchClose(module);
}

TEST(GotPatch, RefusesIncompleteDynamicSections) {
    static const char strtab[] = "\0foo";
    Elf64_Sym symbols[3] = {};
    symbols[1].st_name = 1;
    symbols[2].st_name = 99;
    void* slots[4] = {};
    Elf64_Rela plt[3] = {};
    plt[0] = {reinterpret_cast<Elf64_Addr>(&slots[0]), ELF64_R_INFO(1, R_X86_64_JUMP_SLOT), 0};
    plt[1] = {reinterpret_cast<Elf64_Addr>(&slots[1]), ELF64_R_INFO(2, R_X86_64_JUMP_SLOT), 0};
    plt[2] = {reinterpret_cast<Elf64_Addr>(&slots[2]), ELF64_R_INFO(0, R_X86_64_RELATIVE), 0};
    Elf64_Rela data[2] = {};
    data[0] = {reinterpret_cast<Elf64_Addr>(&slots[3]), ELF64_R_INFO(1, R_X86_64_GLOB_DAT), 0};
    data[1] = {reinterpret_cast<Elf64_Addr>(&slots[0]), ELF64_R_INFO(1, R_X86_64_64), 0};
    const auto address = [](const void* p) {
        return static_cast<Elf64_Xword>(reinterpret_cast<uintptr_t>(p));
    };
    const std::map<int64_t, Elf64_Xword> complete = {
        {DT_SYMTAB, address(symbols)}, {DT_SYMENT, 24},           {DT_STRTAB, address(strtab)},
        {DT_STRSZ, sizeof strtab},     {DT_JMPREL, address(plt)}, {DT_PLTRELSZ, sizeof plt},
        {DT_RELA, address(data)},      {DT_RELASZ, sizeof data},  {DT_RELAENT, 24}};
    struct SCase {
        std::vector<int64_t> without;
        std::map<int64_t, Elf64_Xword> changed;
        std::string error;
    };
    const std::vector<SCase> cases = {
        {{DT_SYMTAB}, {}, "failed to find DT_SYMTAB"},
        {{DT_SYMENT}, {}, "failed to find DT_SYMENT"},
        {{}, {{DT_SYMENT, 16}}, "DT_SYMENT size 16 != 24"},
        {{DT_STRTAB}, {}, "failed to find DT_STRTAB"},
        {{DT_STRSZ}, {}, "failed to find DT_STRSZ"},
        {{DT_PLTRELSZ}, {}, "failed to find DT_PLTRELSZ"},
        {{DT_RELASZ}, {}, "failed to find PLT_DT_RELSZ"},
        {{DT_RELAENT}, {}, "failed to find PLT_DT_RELENT"},
        {{DT_JMPREL, DT_RELA}, {}, "failed to find either of DT_JMPREL and DT_REL"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.error);
        std::vector<Elf64_Dyn> dynamic;
        for (auto [tag, value] : complete) {
            if (std::find(test.without.begin(), test.without.end(), tag) != test.without.end()) continue;
            const auto changed = test.changed.find(tag);
            dynamic.push_back(Elf64_Dyn{tag, {changed == test.changed.end() ? value : changed->second}});
        }
        dynamic.push_back(Elf64_Dyn{DT_NULL, {0}});
        SGotPatchModule* module = reinterpret_cast<SGotPatchModule*>(1);
        EXPECT_EQ(6, GotPatchOpenDynamic(&module, 0, dynamic.data()));
        EXPECT_EQ(nullptr, module);
        EXPECT_EQ(test.error, GotPatchLastError());
    }

    std::vector<Elf64_Dyn> dynamic;
    for (auto [tag, value] : complete)
        dynamic.push_back(Elf64_Dyn{tag, {value}});
    dynamic.push_back(Elf64_Dyn{DT_NULL, {0}});
    SGotPatchModule* module = nullptr;
    ASSERT_EQ(0, GotPatchOpenDynamic(&module, 0, dynamic.data()));
    EXPECT_EQ(3u, module->jmprelCount);
    EXPECT_EQ(2u, module->relaCount);
    uint32_t position = 0;
    const char* name = nullptr;
    void** slot = nullptr;
    EXPECT_EQ(0, GotPatchNextEntry(module, &position, &name, &slot));
    EXPECT_EQ("foo", std::string(name));
    EXPECT_EQ(&slots[0], slot);
    EXPECT_EQ(2, GotPatchNextEntry(module, &position, &name, &slot));
    EXPECT_STREQ("too big section header string table index: 99", GotPatchLastError());
    EXPECT_EQ(0, GotPatchNextEntry(module, &position, &name, &slot));
    EXPECT_EQ(&slots[3], slot);
    EXPECT_EQ(-1, GotPatchNextEntry(module, &position, &name, &slot));
    EXPECT_EQ(nullptr, slot);
    GotPatchClose(module);
}

TEST(GotPatch, ReadsProtectionsFromTheMemoryMap) {
    testsupport::TempDir dir;
    const std::string maps = dir / "maps";
    std::ofstream(maps) << "00001000-00002000 r-xp 00000000 08:01 12 /lib/x.so\n"
                        << "00002000-00003000 rw-s 00000000 00:00 0\n"
                        << "00003000-00004000 r--p 00000000 00:00 0 " << std::string(5000, 'a')
                        << " 00005000-00006000 rw-p\n"
                        << "garbage line\n"
                        << "00007000-00008000 rw-p 00000000 00:00 0\n";
    struct SCase {
        uintptr_t address;
        int32_t protection;
        std::string error;
    };
    const std::vector<SCase> cases = {
        {0x1000, PROT_READ | PROT_EXEC, ""},
        {0x1fff, PROT_READ | PROT_EXEC, ""},
        {0x2000, 0, "Unexcepted memory permission rw-s at 0x2000"},
        {0x3800, PROT_READ, ""},
        {0x5800, 0, "Could not find memory region containing 0x5800"},
        {0x7000, PROT_READ | PROT_WRITE, ""},
        {0x9000, 0, "Could not find memory region containing 0x9000"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(test.protection,
                  GotPatchProtectionIn(maps.c_str(), reinterpret_cast<const void*>(test.address)));
        if (!test.error.empty()) {
            EXPECT_EQ(test.error, GotPatchLastError());
        }
    }
    EXPECT_EQ(0, GotPatchProtectionIn((dir / "none").c_str(), nullptr));
    EXPECT_EQ("failed to open " + (dir / "none"), std::string(GotPatchLastError()));
}

}  // namespace
