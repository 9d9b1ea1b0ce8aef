#pragma once

// Files and tools shared by the VHD tests (header only, not part of the library).

#include <boost/make_shared.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/str.h"
#include "core/util/big_endian.h"
#include "disk/vhd/vhd_bat.h"
#include "disk/vhd/vhd_dyn_header.h"
#include "disk/vhd/vhd_footer.h"
#include "fs/filesys/filesys_browser.h"  // host_file_object.h needs it first
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/testing/fake_browser.h"
#include "tests/support/run_command.h"

namespace vhdtest {

using disklib::vhd::detail::vhd_footer_t;

// A file in memory with the given bytes, named for messages.
struct named_string_object_t : filesystest::string_object_t {
    std::string name = "mem.vhd";
    std::string ToString() const override { return name; }
};

// An in-memory file that records its synchronous reads and can be resized.
struct recording_file_t : named_string_object_t {
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        reads.emplace_back(offset, length);
        return named_string_object_t::DoRead(offset, buffer, length);
    }
    void DoResize(uint64_t newSize) override { bytes.resize(newSize); }
};

// Named in-memory files; a name it does not hold is no item.
struct mem_browser_t : filesys::filesys_browser_t {
    std::map<std::wstring, boost::shared_ptr<recording_file_t>> files;
    int32_t GetItemType(const std::wstring& path) override {
        return files.count(path) != 0 ? kItemFile : kItemNone;
    }
    filesys::filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override { return Open(path); }
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return Open(path);
    }
    filesys::filesys_object_ptr_t Open(const std::wstring& path) {
        const auto it = files.find(path);
        return it == files.end() ? filesys::filesys_object_ptr_t() : it->second;
    }
    std::wstring GetDescription() override { return L"memory"; }
    bool IsReadOnly() override { return false; }
    filesys::filesys_browser_ptr_t CloneReadOnly() override { return {}; }
    boost::shared_ptr<recording_file_t> Add(const std::wstring& name, const std::string& bytes) {
        auto file = boost::make_shared<recording_file_t>();
        file->bytes = bytes;
        file->name = std::string(name.begin(), name.end());
        files[name] = file;
        return file;
    }
};

inline boost::shared_ptr<named_string_object_t> MemFile(const std::string& bytes,
                                                        const std::string& name = "mem.vhd") {
    auto file = boost::make_shared<named_string_object_t>();
    file->bytes = bytes;
    file->name = name;
    return file;
}

inline filesys::filesys_object_ptr_t HostFile(const std::string& path, bool readOnly = true) {
    return boost::make_shared<filesys::host_file_object_t>(util::str_t(path).GetUtf16String(), readOnly,
                                                           false, true);
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The footer's 512 bytes as saved (checksum computed).
inline std::string FooterBytes(const vhd_footer_t& footer) {
    vhd_footer_t::image_t image;
    footer.Serialize(image.data());
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

inline std::string HeaderBytes(const disklib::vhd::dyn::CDynVhdHdr& header) {
    auto file = MemFile("");
    header.Save(file, 0);
    return file->bytes;
}

inline const guid::guid_t kTestId = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");

// A parent locator of a differencing image: platform code and the path it holds.
struct locator_t {
    std::string code;
    std::wstring path;
};

// A dynamic (or, with a parent, differencing) image made with our structures: footer copy at 0,
// header at 512, an empty BAT at the table offset, the parent locators' data, the footer.
inline std::string DynImage(uint64_t capacity, uint32_t blockSize, uint32_t entries,
                            uint64_t tableOffset = 1536, uint32_t diskType = vhd_footer_t::kDiskTypeDynamic,
                            const std::wstring& parentName = L"",
                            const std::vector<locator_t>& locators = {}) {
    auto footer =
        vhd_footer_t::CreateDynamic(capacity, disklib::vhd::detail::CalcGeometry(capacity), kTestId, 7, 512);
    footer->SetDiskType(diskType);
    const auto header = disklib::vhd::dyn::CDynVhdHdr::Create(blockSize, tableOffset, entries);
    auto file = MemFile(std::string(tableOffset, '\0'));
    disklib::vhd::dyn::CBatTab bat(entries);
    bat.Clear();
    bat.Save(file, tableOffset);
    uint8_t* image = header->Image().data();
    for (size_t i = 0; i < parentName.size() && i < 256; ++i)
        util::WriteBigEndian16(image + 64 + 2 * i, static_cast<uint16_t>(parentName[i]));
    for (size_t j = 0; j < locators.size(); ++j) {
        std::string data;
        for (wchar_t c : locators[j].path) {
            data.push_back(static_cast<char>(c & 0xFF));
            data.push_back(static_cast<char>((c >> 8) & 0xFF));
        }
        uint8_t* entry = image + 576 + 24 * j;
        std::memcpy(entry, locators[j].code.data(), 4);
        util::WriteBigEndian32(entry + 4, 512);
        util::WriteBigEndian32(entry + 8, static_cast<uint32_t>(data.size()));
        util::WriteBigEndian64(entry + 16, file->bytes.size());
        data.resize(512, '\0');
        file->bytes += data;
    }
    file->bytes.replace(0, 512, FooterBytes(*footer));
    file->bytes.replace(512, 1024, HeaderBytes(*header));
    return file->bytes + FooterBytes(*footer);
}

// qemu-img with the arguments; the output, or the failure text with the exit code.
inline testsupport::CommandResult Qemu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"qemu-img"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv);
}

// The value of a "key": number line of `qemu-img info --output=json`, or -1.
inline long long JsonNumber(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    const size_t at = json.find(marker);
    if (at == std::string::npos) return -1;
    return std::stoll(json.substr(at + marker.size()));
}

}  // namespace vhdtest
