#pragma once

#include <string>
#include <vector>

// The dynamic loader as free functions over raw handles, for callers that keep a library's handle
// themselves. Failures are lin::CDLOpenExc with the loader's text (read on the failing thread
// right after the call). The loader counts references: each handle is closed once. Any thread.
namespace lin {

// dlopen with the flags (RTLD_NOW is 2). "Failed to open library [<path>]: <text>." or "...:
// Unknown error." when the loader gives no text. The caller closes the handle with DlClose.
void* DlOpen(const std::string& path, int flags);
// The symbol's address, never null: a symbol whose value is null is a failure too. "Failed to load
// symbol [<name>]: <text>." or "...: Unknown error.".
void* DlSym(void* handle, const std::string& name);
// dlclose, then handle = nullptr. "Failed to unload library: <text>." leaves handle as it was; a
// null handle fails that way without reaching the loader.
void DlClose(void*& handle);

// DlOpen with log lines on the general section: "Trying to load library [<path>].", then "Library
// [<path>] was loaded successfully." or the warning "Failed to load library [<path>]." with the
// reason; a failure gives nullptr instead of an exception.
void* LoadLibrary(const std::string& path, int flags);
// The handle of the first path that LoadLibrary opens (each path goes to dlopen as it is, so the
// loader's search rules apply to bare names); nullptr when none does or the list is empty.
void* LoadLibraryFromList(const std::vector<std::string>& paths, int flags);

}  // namespace lin
