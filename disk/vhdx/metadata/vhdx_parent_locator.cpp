/*
 * Reads, looks up and writes the parent locator, the item by which a differencing disk names its
 * parent. The data is a 20-byte header with the type GUID first and the pair count at byte 18,
 * then a 12-byte record per pair, then the texts the records point to. read turns the texts into
 * wide strings, lookups work on those, and write lays them out afresh. The header stays as raw
 * bytes, so its count must agree with the entries when write runs.
 */
#include "disk/vhdx/metadata/vhdx_parent_locator.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/parse.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/metadata/known_guids.h"

namespace disklib::vhdx::metadata {
namespace {

// Each key can be asked for as a property, with "KeyValue." in front. The order must match the
// labels in dump, which pairs the two by index.
const char* const kLocatorKeys[] = {"parent_linkage", "parent_linkage2", "relative_path", "volume_path",
                                    "absolute_win32_path"};

// UTF-16 units to wide text: a surrogate pair is one character, a lone surrogate U+FFFD.
std::wstring FromUtf16(const std::vector<uint16_t>& units) {
    std::wstring text;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        // Takes a high unit followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = U+1F600. The test on i + 1 keeps a high unit at the end from reading past the vector.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            text += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // The low half is used up too; without this step it would come out again as U+FFFD.
            ++i;
        } else {
            text += static_cast<wchar_t>(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return text;
}

std::vector<uint8_t> ToUtf16Bytes(const std::wstring& text) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t unit) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        // The reverse split: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower
        // ten bits DE00.
        if (code > 0xFFFF) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

}  // namespace

uint32_t ParentLocatorEntry::GetDataLength() const {
    return static_cast<uint32_t>(ToUtf16Bytes(m_key).size() + ToUtf16Bytes(m_value).size());
}

void ParentLocatorMeta::read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) {
    const uint64_t end = position + length;
    auto readPiece = [&](uint64_t offset, void* buffer, uint32_t size) {
        // The order matters: once offset is known not to pass end, end - offset cannot wrap. With
        // position 1000 and length 100, a piece of 12 bytes at 1090 fails because 10 are left.
        if (offset < position || offset > end || size > end - offset)
            throw exc::runtime_exc_t(
                "VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)");
        partition->Read(offset, buffer, size);
    };
    // An odd length holds length / 2 units; the last byte is ignored.
    auto readText = [&](uint64_t offset, uint32_t bytes) {
        std::vector<uint8_t> raw(bytes);
        readPiece(offset, raw.data(), bytes);
        std::vector<uint16_t> units(bytes / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = util::ReadLittleEndian16(raw.data() + 2 * i);
        return FromUtf16(units);
    };
    readPiece(position, m_header, 20);
    const vhdx_guid_t type = vhdx_guid_t::FromBytes(m_header);
    if (type != vhdx_guid_t(VhdxLocatorTypeGuid))
        throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.read: Parent locator type '" + type.ToString() +
                                 "' is not supported");
    // The header is already replaced here and entries are added one by one, so a read that throws
    // in the loop leaves a count larger than the list.
    m_entries.clear();
    const uint16_t count = util::ReadLittleEndian16(m_header + 18);
    // Texts may share bytes, but together they take no more than the item does: pairs that all
    // name the same long text would otherwise make gigabytes of text of one MiB.
    uint64_t textBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[12];
        // Records follow the header back to back: pair 0 at byte 20, pair 1 at byte 32.
        readPiece(position + 20 + 12 * i, record, 12);
        const uint32_t keyOffset = util::ReadLittleEndian32(record);
        const uint32_t valueOffset = util::ReadLittleEndian32(record + 4);
        const uint16_t keyLength = util::ReadLittleEndian16(record + 8);
        const uint16_t valueLength = util::ReadLittleEndian16(record + 10);
        if (keyLength == 0 || keyOffset == 0)
            throw exc::runtime_exc_t(
                "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (incorrect "
                "entry "
                "value: key_length = " +
                std::to_string(keyLength) + ", key_offset = " + std::to_string(keyOffset) + ")");
        // Shared bytes count once per use: two pairs that name the same 60 bytes of a 100-byte
        // item add up to 120 and throw.
        textBytes += uint64_t{keyLength} + valueLength;
        if (textBytes > length)
            throw exc::runtime_exc_t(
                "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (its texts "
                "take more than the " +
                std::to_string(length) + " bytes of the item)");
        std::wstring key = readText(position + keyOffset, keyLength);
        // Offsets count from the start of the item, hence the added position. The offset of an
        // empty value is not looked at.
        std::wstring value = valueLength ? readText(position + valueOffset, valueLength) : std::wstring();
        m_entries.push_back(boost::make_shared<ParentLocatorEntry>(std::move(key), std::move(value)));
    }
}

// The size write will produce. It can differ from the length that was read, since write gives
// shared texts their own copies and drops gaps.
uint32_t ParentLocatorMeta::GetDataLength() const {
    uint32_t length = 20;
    for (const auto& entry : m_entries)
        length += 12 + entry->GetDataLength();
    return length;
}

void ParentLocatorMeta::write(const base::partition_ptr_t& partition, uint64_t position) const {
    partition->Write(position, m_header, 20);
    // Texts start after the last record, each value right behind its key. One pair with a
    // 14-letter ASCII key and a 38-letter ASCII value puts the key at 32 and the value at 32 + 28
    // = 60, and ends at 136, as GetDataLength also gives.
    uint32_t textAt = 20 + 12 * static_cast<uint32_t>(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::vector<uint8_t> key = ToUtf16Bytes(m_entries[i]->GetKey());
        const std::vector<uint8_t> value = ToUtf16Bytes(m_entries[i]->GetValue());
        uint8_t record[12];
        util::WriteLittleEndian32(record, textAt);
        util::WriteLittleEndian32(record + 4, textAt + static_cast<uint32_t>(key.size()));
        util::WriteLittleEndian16(record + 8, static_cast<uint16_t>(key.size()));
        util::WriteLittleEndian16(record + 10, static_cast<uint16_t>(value.size()));
        partition->Write(position + 20 + 12 * i, record, 12);
        if (!key.empty()) partition->Write(position + textAt, key.data(), static_cast<uint32_t>(key.size()));
        textAt += static_cast<uint32_t>(key.size());
        if (!value.empty())
            partition->Write(position + textAt, value.data(), static_cast<uint32_t>(value.size()));
        textAt += static_cast<uint32_t>(value.size());
    }
}

// Upper and lower case differ in the comparison. An absent key and an empty value give the same
// result.
std::string ParentLocatorMeta::FindValue(const std::string& key) const {
    for (const auto& entry : m_entries)
        if (WideToUtf8(entry->GetKey()) == key) return WideToUtf8(entry->GetValue());
    return std::string();
}

vhdx_guid_t ParentLocatorMeta::GuidProperty(const std::string& name) const {
    if (name == "LocatorType") return vhdx_guid_t::FromBytes(m_header);
    return BaseMeta::GuidProperty(name);
}

uint16_t ParentLocatorMeta::Uint16Property(const std::string& name) const {
    if (name == "KeyValueCount") return util::ReadLittleEndian16(m_header + 18);
    return BaseMeta::Uint16Property(name);
}

std::string ParentLocatorMeta::StringProperty(const std::string& name) const {
    // The known keys go first because their names also begin with KeyValue and would fail below as
    // a malformed index.
    for (const char* key : kLocatorKeys)
        if (name == std::string("KeyValue.") + key) return FindValue(key);
    if (name.size() <= 8 || name.compare(0, 8, "KeyValue") != 0) return BaseMeta::StringProperty(name);
    const std::string rest = name.substr(8);
    // KeyValue[0] leaves "[0]", and 3 characters is the shortest form accepted. The result joins
    // key and value with a colon.
    if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']')
        throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.StringProperty: Failed to parse array index '" +
                                 rest + "'");
    const int32_t index = ParseInt<int32_t>(rest.substr(1, rest.size() - 2));
    const uint16_t count = util::ReadLittleEndian16(m_header + 18);
    // Negative indexes are caught before the cast to size_t would make them huge. The list size is
    // tested as well as the count, because a read that threw can leave fewer entries than the
    // header says.
    if (index < 0 || index >= count || static_cast<size_t>(index) >= m_entries.size())
        throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.StringProperty: Index out of a range (index: " +
                                 std::to_string(index) + ", array size: " + std::to_string(count) + ")");
    const auto& entry = m_entries[static_cast<size_t>(index)];
    return WideToUtf8(entry->GetKey()) + ":" + WideToUtf8(entry->GetValue());
}

void ParentLocatorMeta::SetStringProperty(const std::string&, const std::string&) {
    throw exc::runtime_exc_t("TODO");
}
void ParentLocatorMeta::SetUint16Property(const std::string&, uint16_t) {
    throw exc::runtime_exc_t("TODO");
}
void ParentLocatorMeta::SetGuidProperty(const std::string&, const vhdx_guid_t&) {
    throw exc::runtime_exc_t("TODO");
}

void ParentLocatorMeta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    out << " Metaobject.Type          : {ParentLocator}" << std::endl;
    const char* labels[] = {
        " {*}.parent_linkage       : ", " {*}.parent_linkage2      : ", " {*}.relative_path        : ",
        " {*}.volume_path          : ", " {*}.absolute_win32_path  : "};
    // A key the locator lacks prints as an empty value, since FindValue does not throw for it.
    for (size_t i = 0; i < 5; ++i)
        out << labels[i] << StringProperty(std::string("KeyValue.") + kLocatorKeys[i]) << std::endl;
}

}  // namespace disklib::vhdx::metadata
