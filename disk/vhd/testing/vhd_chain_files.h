#pragma once

// A browser over named file objects of any kind, with the read-only form a disk wants for the
// parents of a chain (header only, not part of the library).

#include <atomic>
#include <boost/make_shared.hpp>
#include <map>
#include <string>

#include "fs/filesys/filesys_browser.h"
#include "threads/synch/timing.h"

namespace vhdtest {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Counts the pauses between open retries instead of sleeping.
struct no_sleep_clock_t : synch::ITickClock {
    std::atomic<int> sleeps{0};
    uint32_t GetTickCountMs() override { return 0; }
    void Sleep(int32_t) override { ++sleeps; }
};

struct object_browser_t : filesys::filesys_browser_t {
    using files_t = std::map<std::wstring, filesys::filesys_object_ptr_t>;
    boost::shared_ptr<files_t> files = boost::make_shared<files_t>();
    bool readOnly = false;

    int32_t GetItemType(const std::wstring& path) override {
        return files->count(path) != 0 ? kItemFile : kItemNone;
    }
    filesys::filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override { return Open(path); }
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return Open(path);
    }
    filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path, bool) override {
        return Open(path);
    }
    filesys::filesys_object_ptr_t Open(const std::wstring& path) {
        const auto it = files->find(path);
        return it == files->end() ? filesys::filesys_object_ptr_t() : it->second;
    }
    std::wstring GetDescription() override { return L"objects"; }
    bool IsReadOnly() override { return readOnly; }
    filesys::filesys_browser_ptr_t CloneReadOnly() override {
        auto clone = boost::make_shared<object_browser_t>();
        clone->files = files;
        clone->readOnly = true;
        return clone;
    }
};

}  // namespace vhdtest
