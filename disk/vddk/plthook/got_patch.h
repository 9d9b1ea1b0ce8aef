#pragma once

// Redirects calls that one loaded ELF64 shared object makes through its import slots (the global
// offset table entries its PLT and data relocations name) to a function of the caller's choice,
// without touching any other module. Nothing is kept of a change: restoring is replacing again
// with the previous address. C style: functions return a code and leave a text for
// GotPatchLastError; nothing throws. No locks: callers serialise their use (the last-error text
// is process-wide).

#include <cstdint>

// One opened module; made by the open functions, released by GotPatchClose. Valid only while the
// module stays loaded.
struct SGotPatchModule {
    uint64_t symtab;
    uint64_t strtab;
    uint64_t strsz;
    uint64_t loadBase;
    uint64_t jmprel;
    uint64_t jmprelCount;
    uint64_t rela;
    uint64_t relaCount;
};

enum : int32_t {
    kGotPatchOk = 0,
    kGotPatchCannotOpen = 1,
    kGotPatchBadName = 2,
    kGotPatchNoSuchFunction = 3,
    kGotPatchNullArgument = 4,
    kGotPatchOutOfMemory = 5,
    kGotPatchInternal = 6,
    kGotPatchEnd = -1,
};

// A module already loaded, by the name or path the dynamic linker knows it by (null: the main
// program); never loads one.
int32_t GotPatchOpen(SGotPatchModule** out, const char* path);
int32_t GotPatchOpenByHandle(SGotPatchModule** out, void* handle);
int32_t GotPatchOpenByAddress(SGotPatchModule** out, const void* address);
// The build shared by the open functions: a module from its load base and dynamic section.
int32_t GotPatchOpenDynamic(SGotPatchModule** out, uint64_t loadBase, const void* dynamic);
// The next import slot from *position on (PLT slots first, then data slots): its symbol name and
// address. 0, 2 (a name outside the string table; the entry is passed) or -1 at the end.
int32_t GotPatchNextEntry(SGotPatchModule* module, uint32_t* position, const char** name, void*** slot);
// Writes function into the first slot of the name (a versioned import "name@VERSION" matches),
// storing the slot's former value in *previous when previous is not null. A read-only slot page is
// made writable for the write and read-only again after it.
int32_t GotPatchReplace(SGotPatchModule* module, const char* functionName, void* function, void** previous);
void GotPatchClose(SGotPatchModule* module);
const char* GotPatchLastError();

// The protection (1 read, 2 write, 4 execute) of the region holding address, read from a memory
// map in the form of /proc/self/maps; 0 with the last error set when it cannot be told.
int32_t GotPatchProtectionIn(const char* mapsPath, const void* address);
