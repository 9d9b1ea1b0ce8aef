#include "disk/vddk/plthook/got_patch.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kLastErrorSize = 512;
constexpr uint64_t kSymbolSize = sizeof(Elf64_Sym);
constexpr uint64_t kPltRelocationSize = sizeof(Elf64_Rela);

char g_lastError[kLastErrorSize] = "";
size_t g_pageSize = 0;

void SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // At most 510 characters of text.
    std::vsnprintf(g_lastError, kLastErrorSize - 1, format, args);
    va_end(args);
}

// The value of the first dynamic entry with the tag.
bool FindDynamic(const Elf64_Dyn* dynamic, int64_t tag, uint64_t* value) {
    for (const Elf64_Dyn* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == tag) {
            *value = entry->d_un.d_val;
            return true;
        }
    }
    return false;
}

int32_t ProtectionOf(const void* address) {
    return GotPatchProtectionIn("/proc/self/maps", address);
}

int32_t OpenFromLinkMap(SGotPatchModule** out, const link_map* map) {
    return GotPatchOpenDynamic(out, static_cast<uint64_t>(map->l_addr), map->l_ld);
}

}  // namespace

int32_t GotPatchOpenDynamic(SGotPatchModule** out, uint64_t loadBase, const void* dynamicSection) {
    if (out) *out = nullptr;
    if (g_pageSize == 0) g_pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto* dynamic = static_cast<const Elf64_Dyn*>(dynamicSection);
    if (!out || !dynamic) {
        SetError("invalid argument: The first argument is null.");
        return kGotPatchNullArgument;
    }
    SGotPatchModule module{};
    uint64_t value = 0;
    if (!FindDynamic(dynamic, DT_SYMTAB, &module.symtab)) {
        SetError("failed to find DT_SYMTAB");
        return kGotPatchInternal;
    }
    if (!FindDynamic(dynamic, DT_SYMENT, &value)) {
        SetError("failed to find DT_SYMENT");
        return kGotPatchInternal;
    }
    if (value != kSymbolSize) {
        SetError("DT_SYMENT size %lu != %lu", static_cast<unsigned long>(value),
                 static_cast<unsigned long>(kSymbolSize));
        return kGotPatchInternal;
    }
    if (!FindDynamic(dynamic, DT_STRTAB, &module.strtab)) {
        SetError("failed to find DT_STRTAB");
        return kGotPatchInternal;
    }
    if (!FindDynamic(dynamic, DT_STRSZ, &module.strsz)) {
        SetError("failed to find DT_STRSZ");
        return kGotPatchInternal;
    }
    const bool hasJmprel = FindDynamic(dynamic, DT_JMPREL, &module.jmprel);
    if (hasJmprel) {
        if (!FindDynamic(dynamic, DT_PLTRELSZ, &value)) {
            SetError("failed to find DT_PLTRELSZ");
            return kGotPatchInternal;
        }
        module.jmprelCount = value / kPltRelocationSize;
    }
    const bool hasRela = FindDynamic(dynamic, DT_RELA, &module.rela);
    if (hasRela) {
        uint64_t size = 0;
        uint64_t entrySize = 0;
        if (!FindDynamic(dynamic, DT_RELASZ, &size)) {
            SetError("failed to find PLT_DT_RELSZ");
            return kGotPatchInternal;
        }
        if (!FindDynamic(dynamic, DT_RELAENT, &entrySize)) {
            SetError("failed to find PLT_DT_RELENT");
            return kGotPatchInternal;
        }
        // A size other than the one relocation form we read would walk the table wrongly.
        if (entrySize != sizeof(Elf64_Rela)) {
            SetError("DT_RELAENT size %lu != %lu", static_cast<unsigned long>(entrySize),
                     static_cast<unsigned long>(sizeof(Elf64_Rela)));
            return kGotPatchInternal;
        }
        module.relaCount = size / entrySize;
    }
    if (!hasJmprel && !hasRela) {
        SetError("failed to find either of DT_JMPREL and DT_REL");
        return kGotPatchInternal;
    }
    module.loadBase = loadBase;
    auto* record = static_cast<SGotPatchModule*>(std::malloc(sizeof(SGotPatchModule)));
    if (!record) {
        SetError("failed to allocate memory: %lu bytes", static_cast<unsigned long>(sizeof(SGotPatchModule)));
        return kGotPatchOutOfMemory;
    }
    *record = module;
    *out = record;
    return kGotPatchOk;
}

int32_t GotPatchOpen(SGotPatchModule** out, const char* path) {
    if (out) *out = nullptr;
    if (!path) {
        // The first entry of the dynamic linker's list is the main program.
        void* self = ::dlopen(nullptr, RTLD_LAZY);
        link_map* map = nullptr;
        const bool found = self && ::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map;
        if (self) ::dlclose(self);
        if (!found) {
            SetError("dlinfo error");
            return kGotPatchCannotOpen;
        }
        while (map->l_prev)
            map = map->l_prev;
        return OpenFromLinkMap(out, map);
    }
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        // Standard error: a host may use standard output as a framed channel.
        std::fprintf(stderr, "___PLT___ can't open '%s' with dlopen\n", path);
        const char* error = ::dlerror();
        SetError("dlopen error: %s", error ? error : "unknown");
        return kGotPatchCannotOpen;
    }
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        SetError("dlinfo error");
        ::dlclose(handle);
        return kGotPatchCannotOpen;
    }
    // Drops only the reference taken above; the module stays loaded by whoever loaded it.
    ::dlclose(handle);
    return OpenFromLinkMap(out, map);
}

int32_t GotPatchOpenByHandle(SGotPatchModule** out, void* handle) {
    if (out) *out = nullptr;
    if (!handle) {
        SetError("NULL handle");
        return kGotPatchCannotOpen;
    }
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        SetError("dlinfo error");
        return kGotPatchCannotOpen;
    }
    return OpenFromLinkMap(out, map);
}

int32_t GotPatchOpenByAddress(SGotPatchModule** out, const void* address) {
    if (out) *out = nullptr;
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
        SetError("dladdr error");
        return kGotPatchCannotOpen;
    }
    return OpenFromLinkMap(out, map);
}

int32_t GotPatchNextEntry(SGotPatchModule* module, uint32_t* position, const char** name, void*** slot) {
    if (!module || !position || !name || !slot) {
        SetError("invalid argument: The first argument is null.");
        return kGotPatchNullArgument;
    }
    const uint64_t total = module->jmprelCount + module->relaCount;
    for (uint64_t index = *position; index < total; ++index) {
        const bool inPlt = index < module->jmprelCount;
        const auto* entry =
            inPlt ? reinterpret_cast<const Elf64_Rela*>(module->jmprel) + index
                  : reinterpret_cast<const Elf64_Rela*>(module->rela) + (index - module->jmprelCount);
        const uint32_t type = ELF64_R_TYPE(entry->r_info);
        if (type != (inPlt ? R_X86_64_JUMP_SLOT : R_X86_64_GLOB_DAT)) {
            *position = static_cast<uint32_t>(index + 1);
            continue;
        }
        const auto* symbol = reinterpret_cast<const Elf64_Sym*>(module->symtab) + ELF64_R_SYM(entry->r_info);
        const uint64_t nameOffset = symbol->st_name;
        *position = static_cast<uint32_t>(index + 1);
        if (nameOffset + 1 > module->strsz) {
            SetError("too big section header string table index: %lu",
                     static_cast<unsigned long>(nameOffset));
            return kGotPatchBadName;
        }
        *name = reinterpret_cast<const char*>(module->strtab) + nameOffset;
        *slot = reinterpret_cast<void**>(module->loadBase + entry->r_offset);
        return kGotPatchOk;
    }
    *position = static_cast<uint32_t>(total);
    *name = nullptr;
    *slot = nullptr;
    return kGotPatchEnd;
}

int32_t GotPatchReplace(SGotPatchModule* module, const char* functionName, void* function, void** previous) {
    if (!module) {
        SetError("invalid argument: The first argument is null.");
        return kGotPatchNullArgument;
    }
    if (!functionName) {
        SetError("invalid argument: The function name is null.");
        return kGotPatchNullArgument;
    }
    const size_t length = std::strlen(functionName);
    uint32_t position = 0;
    const char* name = nullptr;
    void** slot = nullptr;
    for (;;) {
        const int32_t result = GotPatchNextEntry(module, &position, &name, &slot);
        if (result == kGotPatchEnd) {
            SetError("no such function: %s", functionName);
            return kGotPatchNoSuchFunction;
        }
        if (result != kGotPatchOk) return result;
        if (std::strncmp(name, functionName, length) == 0 && (name[length] == '\0' || name[length] == '@'))
            break;
    }
    const int32_t protection = ProtectionOf(slot);
    if (protection == 0) return kGotPatchInternal;
    if (protection & PROT_WRITE) {
        if (previous) *previous = *slot;
        *slot = function;
        return kGotPatchOk;
    }
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(uintptr_t{g_pageSize} - 1));
    if (::mprotect(page, g_pageSize, PROT_READ | PROT_WRITE) != 0) {
        SetError("Could not change the process memory permission at %p: %s", page, std::strerror(errno));
        return kGotPatchInternal;
    }
    if (previous) *previous = *slot;
    *slot = function;
    ::mprotect(page, g_pageSize, protection);
    return kGotPatchOk;
}

void GotPatchClose(SGotPatchModule* module) {
    std::free(module);
}

const char* GotPatchLastError() {
    return g_lastError;
}

int32_t GotPatchProtectionIn(const char* mapsPath, const void* address) {
    FILE* maps = std::fopen(mapsPath, "re");
    if (!maps) {
        SetError("failed to open %s", mapsPath);
        return 0;
    }
    const auto at = reinterpret_cast<unsigned long>(address);
    char line[4096];
    bool lineStart = true;
    int32_t result = -1;
    while (result < 0 && std::fgets(line, sizeof line, maps)) {
        const bool parse = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!parse) continue;
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = "";
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
        if (at < start || at >= end) continue;
        const bool wellFormed = (permissions[0] == 'r' || permissions[0] == '-') &&
                                (permissions[1] == 'w' || permissions[1] == '-') &&
                                (permissions[2] == 'x' || permissions[2] == '-') && permissions[3] == 'p' &&
                                permissions[4] == '\0';
        if (!wellFormed) {
            SetError("Unexcepted memory permission %s at %p", permissions, address);
            result = 0;
            break;
        }
        result = (permissions[0] == 'r' ? PROT_READ : 0) | (permissions[1] == 'w' ? PROT_WRITE : 0) |
                 (permissions[2] == 'x' ? PROT_EXEC : 0);
        // A region with no access at all cannot hold a slot we were asked about; report it.
        if (result == 0) {
            SetError("Unexcepted memory permission %s at %p", permissions, address);
            break;
        }
    }
    std::fclose(maps);
    if (result < 0) {
        SetError("Could not find memory region containing %p", address);
        return 0;
    }
    return result;
}
