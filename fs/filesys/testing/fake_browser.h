#pragma once

// A string-backed file object and a scriptable browser for the tests of the file objects (header
// only, not part of the library).

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/exc/runtime_exc.h"
#include "core/text/str.h"
#include "fs/filesys/filesys_browser.h"
#include "io/devices/io_async_task.h"

namespace filesystest {

// A file over a string: the primitives only, short at the end like a real file.
struct string_object_t : filesys::filesys_object_t {
    std::string bytes;
    bool failReads = false;
    uint64_t DoGetSize() override { return bytes.size(); }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (failReads) throw exc::runtime_exc_t("disk gone");
        if (offset >= bytes.size()) return 0;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, bytes.size() - offset));
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    }
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override {
        if (bytes.size() < offset + length) bytes.resize(offset + length);
        std::memcpy(bytes.data() + offset, data, length);
        return length;
    }
    uint32_t DoWriteZeroes(uint64_t offset, uint64_t length) override {
        const std::string zeroes(length, '\0');
        return DoWrite(offset, zeroes.data(), static_cast<uint32_t>(length));
    }
    std::string ToString() const override { return "string-file"; }
};

// A browser over named string files, counting how it was asked.
struct fake_browser_t : filesys::filesys_browser_t {
    explicit fake_browser_t(bool readOnly) : readOnly(readOnly) {}
    bool readOnly;
    int clones = 0;
    std::wstring opened;
    int32_t itemType = 2;
    int32_t GetItemType(const std::wstring&) override { return itemType; }
    // Fails the next `failures` opens, with a standard exception or, when nonStandard is set, with
    // an int.
    int failures = 0;
    bool nonStandard = false;
    int opens = 0;
    filesys::filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override { return Open(path); }
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return Open(path);
    }
    filesys::filesys_object_ptr_t Open(const std::wstring& path) {
        ++opens;
        if (failures > 0) {
            --failures;
            if (nonStandard) throw 42;
            throw exc::runtime_exc_t("no such file");
        }
        opened = path + (readOnly ? L" (ro)" : L" (rw)");
        return boost::make_shared<string_object_t>();
    }
    std::wstring GetDescription() override { return L"fake"; }
    bool IsReadOnly() override { return readOnly; }
    filesys::filesys_browser_ptr_t CloneReadOnly() override {
        ++clones;
        clone = boost::make_shared<fake_browser_t>(true);
        return clone;
    }
    boost::shared_ptr<fake_browser_t> clone;
};

// Records how a read's task was told.
struct recording_task_t : io::io_async_task_t {
    int calls = 0;
    uint64_t bytes = 0;
    void Complete(uint64_t n) override {
        ++calls;
        bytes = n;
    }
    void Failed(const std::exception&) override { ++calls; }
};

// A UTF-8 path in the wide form the browsers take.
inline std::wstring Wide(const std::string& text) {
    return util::str_t(text).GetUtf16String();
}

// How often part occurs in text (log lines, for one).
inline size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

}  // namespace filesystest
