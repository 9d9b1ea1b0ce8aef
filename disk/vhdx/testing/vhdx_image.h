#pragma once

// Whole VHDX files held in memory for the tests of crafted files: where the structures of an image
// lie, their checksums stamped again after an edit, and a browser whose files are such images, so
// that a test opens a changed file without writing it out.

#include <algorithm>
#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/vhdx/detail/crc32c.h"
#include "disk/vhdx/detail/vhdx_guid.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "fs/filesys/browser_with_open_retries.h"
#include "fs/filesys/filesys_browser.h"

namespace disklib::vhdx::testing {

constexpr uint64_t kImageHeaderCopies[] = {64 * 1024, 128 * 1024};
constexpr uint64_t kImageHeaderSize = 4096;
constexpr uint64_t kImageRegionCopies[] = {192 * 1024, 256 * 1024};
constexpr uint64_t kImageRegionTableSize = 65536;

inline uint16_t ImageLoad16(const std::string& image, uint64_t at) {
    return boost::endian::load_little_u16(reinterpret_cast<const unsigned char*>(image.data()) + at);
}
inline uint32_t ImageLoad32(const std::string& image, uint64_t at) {
    return boost::endian::load_little_u32(reinterpret_cast<const unsigned char*>(image.data()) + at);
}
inline uint64_t ImageLoad64(const std::string& image, uint64_t at) {
    return boost::endian::load_little_u64(reinterpret_cast<const unsigned char*>(image.data()) + at);
}
inline void ImageStore16(std::string& image, uint64_t at, uint16_t value) {
    boost::endian::store_little_u16(reinterpret_cast<unsigned char*>(image.data()) + at, value);
}
inline void ImageStore32(std::string& image, uint64_t at, uint32_t value) {
    boost::endian::store_little_u32(reinterpret_cast<unsigned char*>(image.data()) + at, value);
}
inline void ImageStore64(std::string& image, uint64_t at, uint64_t value) {
    boost::endian::store_little_u64(reinterpret_cast<unsigned char*>(image.data()) + at, value);
}

inline std::string GuidBytes(const char* text) {
    std::string bytes(16, '\0');
    vhdx_guid_t(text).CopyTo(bytes.data());
    return bytes;
}

// Where the structures of a well-formed image lie, read from its current header, its first region
// table and its metadata table. Offsets are file offsets; log entries are offsets in the log area.
struct image_layout_t {
    struct place_t {
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    uint64_t currentHeader = 0;
    place_t log, bat, metadata;
    uint32_t regionCount = 0;
    uint16_t itemCount = 0;
    uint32_t blockSize = 0;           // from the file parameters item
    uint32_t logicalSectorSize = 0;   // from its item
    std::vector<place_t> items;       // the data of each metadata item, in table order
    std::vector<place_t> logEntries;  // entries that begin with "loge", in log order

    // Payload blocks per sector bitmap block; 0 when the items do not say.
    uint64_t ChunkRatio() const {
        return blockSize == 0 ? 0 : (uint64_t{logicalSectorSize} << 23) / blockSize;
    }
    uint64_t RegionEntry(uint64_t copy, uint32_t index) const { return copy + 16 + 32 * uint64_t{index}; }
    uint64_t ItemEntry(uint32_t index) const { return metadata.offset + 32 + 32 * uint64_t{index}; }
    // The file offset of a position of the log area, which wraps at its end.
    uint64_t LogByte(uint64_t position) const { return log.offset + position % log.length; }
};

inline image_layout_t ParseImageLayout(const std::string& image) {
    image_layout_t layout;
    const uint64_t a = kImageHeaderCopies[0], b = kImageHeaderCopies[1];
    layout.currentHeader = ImageLoad64(image, b + 8) > ImageLoad64(image, a + 8) ? b : a;
    layout.log = {ImageLoad64(image, layout.currentHeader + 72),
                  ImageLoad32(image, layout.currentHeader + 68)};
    const uint64_t table = kImageRegionCopies[0];
    layout.regionCount = ImageLoad32(image, table + 8);
    for (uint32_t i = 0; i < layout.regionCount && i < 2047; ++i) {
        const uint64_t entry = layout.RegionEntry(table, i);
        const image_layout_t::place_t place{ImageLoad64(image, entry + 16), ImageLoad32(image, entry + 24)};
        if (image.compare(entry, 16, GuidBytes(metadata::BatRegionGuid)) == 0) layout.bat = place;
        if (image.compare(entry, 16, GuidBytes(metadata::MetadataRegionGuid)) == 0) layout.metadata = place;
    }
    if (layout.metadata.length != 0 && layout.metadata.offset + 32 <= image.size()) {
        layout.itemCount = ImageLoad16(image, layout.metadata.offset + 10);
        for (uint32_t i = 0; i < layout.itemCount && layout.ItemEntry(i) + 32 <= image.size(); ++i) {
            const image_layout_t::place_t item{
                layout.metadata.offset + ImageLoad32(image, layout.ItemEntry(i) + 16),
                ImageLoad32(image, layout.ItemEntry(i) + 20)};
            layout.items.push_back(item);
            if (item.offset + 4 > image.size()) continue;
            if (image.compare(layout.ItemEntry(i), 16, GuidBytes(metadata::FileParametersItemGuid)) == 0)
                layout.blockSize = ImageLoad32(image, item.offset);
            if (image.compare(layout.ItemEntry(i), 16, GuidBytes(metadata::LogicalSectorSizeItemGuid)) == 0)
                layout.logicalSectorSize = ImageLoad32(image, item.offset);
        }
    }
    for (uint64_t at = 0;
         layout.log.length != 0 && at < layout.log.length && layout.log.offset + at + 64 <= image.size();) {
        const uint32_t length = ImageLoad32(image, layout.log.offset + at + 8);
        if (image.compare(layout.log.offset + at, 4, "loge") == 0 && length != 0 && length % 4096 == 0 &&
            length <= layout.log.length) {
            layout.logEntries.push_back({at, length});
            at += length;
        } else {
            at += 4096;
        }
    }
    return layout;
}

// CRC-32C of length bytes from offset, with the 4-byte checksum field at field taken as zero.
inline uint32_t ImageChecksum(std::string bytes, uint64_t field) {
    ImageStore32(bytes, field, 0);
    return detail::Crc32c(bytes.data(), bytes.size());
}

inline void StampHeader(std::string& image, uint64_t copy) {
    ImageStore32(image, copy + 4, ImageChecksum(image.substr(copy, kImageHeaderSize), 4));
}

inline void StampRegionTable(std::string& image, uint64_t copy) {
    ImageStore32(image, copy + 4, ImageChecksum(image.substr(copy, kImageRegionTableSize), 4));
}

// The entry at position of the log area, as long as its length field says (when that fits the log),
// read and written across the end of the area.
inline void StampLogEntry(std::string& image, const image_layout_t& layout, uint64_t position) {
    const uint64_t logLength = layout.log.length;
    if (logLength == 0 || layout.log.offset + logLength > image.size()) return;
    std::string entry(8, '\0');
    for (uint64_t i = 0; i < 8; ++i)
        entry[i] = image[layout.LogByte(position + 8 + i)];
    const uint32_t length = ImageLoad32(entry, 0);
    if (length < 64 || length > logLength) return;
    entry.assign(length, '\0');
    for (uint64_t i = 0; i < length; ++i)
        entry[i] = image[layout.LogByte(position + i)];
    const uint32_t sum = ImageChecksum(entry, 4);
    for (uint64_t i = 0; i < 4; ++i)
        image[layout.LogByte(position + 4 + i)] = static_cast<char>(sum >> (8 * i));
}

// The region's entry in both region tables made another region's by one changed byte of its
// GUID, the tables' checksums stamped again: the file keeps the entry but no longer has the region.
inline void BreakRegionGuid(std::string& image, const char* regionGuid) {
    for (const uint64_t copy : kImageRegionCopies) {
        const uint32_t count = ImageLoad32(image, copy + 8);
        for (uint32_t i = 0; i < count && i < 2047; ++i) {
            const uint64_t entry = copy + 16 + 32 * uint64_t{i};
            if (image.compare(entry, 16, GuidBytes(regionGuid)) == 0) image[entry + 15] ^= 1;
        }
        StampRegionTable(image, copy);
    }
}

// The metadata table without the entry of the item (the metadata region has no checksum).
inline void DropMetadataItem(std::string& image, const char* itemGuid) {
    const image_layout_t layout = ParseImageLayout(image);
    const uint16_t count = layout.itemCount;
    for (uint32_t i = 0; i < count; ++i) {
        if (image.compare(layout.ItemEntry(i), 16, GuidBytes(itemGuid)) != 0) continue;
        image.replace(layout.ItemEntry(i), 32, image.substr(layout.ItemEntry(count - 1u), 32));
        image.replace(layout.ItemEntry(count - 1u), 32, std::string(32, '\0'));
        ImageStore16(image, layout.metadata.offset + 10, static_cast<uint16_t>(count - 1));
        return;
    }
}

using image_ptr_t = boost::shared_ptr<std::string>;

// The images a browser opens, by path, and what every file opened on them obeys.
struct image_store_t {
    std::map<std::wstring, image_ptr_t> images;
    uint64_t growthLimit = 64ull << 20;  // how far past its size at the open a file may grow
    // When set, a write it refuses fails.
    std::function<bool(uint64_t offset, uint64_t length)> gate;
};
using image_store_ptr_t = boost::shared_ptr<image_store_t>;

// A file over an image of the store. Writes go into the image unless the file was opened
// read-only, the store's gate refuses them, or they pass the size limit: a file may grow, as a real
// one does, but no further than a disk would let it.
class image_file_t : public filesys::filesys_object_t {
public:
    image_file_t(image_store_ptr_t store, image_ptr_t image, bool readOnly)
        : m_store(std::move(store)),
          m_image(std::move(image)),
          m_readOnly(readOnly),
          m_sizeLimit(m_image->size() + m_store->growthLimit) {}

    uint64_t DoGetSize() override { return m_image->size(); }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset >= m_image->size()) return 0;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, m_image->size() - offset));
        std::memcpy(buffer, m_image->data() + offset, n);
        return n;
    }
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override {
        CheckWrite(offset, length);
        if (m_image->size() < offset + length) m_image->resize(offset + length);
        std::memcpy(m_image->data() + offset, data, length);
        return length;
    }
    void DoResize(uint64_t size) override {
        CheckWrite(size, 0);
        m_image->resize(size);
    }
    std::string ToString() const override { return "image file"; }

private:
    void CheckWrite(uint64_t offset, uint64_t length) const {
        if (m_readOnly) throw exc::runtime_exc_t("The image file is open for reading only.");
        if (offset > m_sizeLimit || length > m_sizeLimit - offset)
            throw exc::runtime_exc_t("No space left for the image file.");
        if (m_store->gate && !m_store->gate(offset, length))
            throw exc::runtime_exc_t("The image file refused the write.");
    }

    image_store_ptr_t m_store;
    image_ptr_t m_image;
    bool m_readOnly;
    uint64_t m_sizeLimit;
};

// Opens the images of its store by path; clones share the store.
class image_browser_t : public filesys::filesys_browser_t {
public:
    image_browser_t(image_store_ptr_t store, bool readOnly)
        : m_store(std::move(store)), m_readOnly(readOnly) {}

    // A browser that the disk opener uses as it is: one attempt, so that a missing file fails at once.
    static filesys::filesys_browser_ptr_t Make(image_store_ptr_t store, bool readOnly) {
        return boost::make_shared<filesys::filesys_browser_with_open_retries_t>(
            boost::make_shared<image_browser_t>(std::move(store), readOnly), 1, 0);
    }

    int32_t GetItemType(const std::wstring& path) override {
        return m_store->images.count(path) ? kItemFile : kItemNone;
    }
    filesys::filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override {
        return CreateOrOpenFileByFullPath(path);
    }
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        const auto found = m_store->images.find(path);
        if (found == m_store->images.end()) throw exc::runtime_exc_t("No such image file.");
        return boost::make_shared<image_file_t>(m_store, found->second, m_readOnly);
    }
    std::wstring GetDescription() override { return L"image browser"; }
    bool IsReadOnly() override { return m_readOnly; }
    filesys::filesys_browser_ptr_t CloneReadOnly() override {
        return boost::make_shared<image_browser_t>(m_store, true);
    }

private:
    image_store_ptr_t m_store;
    bool m_readOnly;
};

}  // namespace disklib::vhdx::testing
