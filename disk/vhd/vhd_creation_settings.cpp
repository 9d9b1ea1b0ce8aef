/*
 * Converts the settings of a VHD, and the runs of its allocated blocks, between memory and three
 * stored forms: XML, one-line text and a binary record. The scheme's text and binary forms embed
 * those of the spec, so a change to the spec's form changes the scheme's too. Writers and readers
 * must agree field by field on order and width, since neither the text nor the binary record names
 * its fields. Capacity is rounded up to whole sectors by the two makers and by the XML reader,
 * while the text and binary readers keep the stored number. Layout runs come from a bitmap, from a
 * merge or from a stored form.
 */
#include "disk/vhd/vhd_creation_settings.h"

#include <boost/make_shared.hpp>
#include <sstream>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "core/text/strings.h"
#include "xml/xml_element.h"
#include "xml/xml_node.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace disklib::vhd {
namespace {

// The braced GUID text is 38 characters; a longer length in a binary record is damage, refused before
// any byte of it is read.
constexpr uint32_t kMaxGuidTextLength = 64;

uint64_t RoundUpToSector(uint64_t capacity) {
    return detail::AlignUpToSector(capacity);
}

// Copies the raw bytes of the value, so T must be trivially copyable and the record has the byte
// order of the host. Callers name T explicitly because it alone sets the width on disk: without
// it, the flag in Write would go out as an int.
template <class T>
void WriteValue(io::binary_stream_tt& stream, const T& value) {
    stream.WriteExactly(&value, sizeof(value));
}

// The counterpart of WriteValue: T must be the type the writer used, or every later field is read
// from the wrong offset.
template <class T>
T ReadValue(io::binary_stream_tt& stream) {
    T value{};
    stream.ReadExactly(&value, sizeof(value));
    return value;
}

}  // namespace

// Stores the capacity as given, without rounding. Only the makers round, so a spec built here with
// 1000 bytes keeps 1000.
vhd_creation_spec_t::vhd_creation_spec_t(bool fixed, const guid::guid_t& uniqueId, uint64_t capacity,
                                         const detail::vhd_geometry_t& geometry, uint32_t timeStamp,
                                         uint64_t blockSize)
    : fixed(fixed),
      capacity(capacity),
      geometry(geometry),
      blockSize(blockSize),
      uniqueId(uniqueId),
      timeStamp(timeStamp) {}

// The caller can't choose a block size: a fixed spec gets kFixedBlockSize, the same value FromXml
// fills in. That keeps a fixed spec equal to itself after a trip through XML, since equality
// compares the block size as well.
vhd_creation_spec_t vhd_creation_spec_t::MakeFixed(const guid::guid_t& uniqueId, uint64_t capacity,
                                                   uint32_t timeStamp,
                                                   const detail::vhd_geometry_t& geometry) {
    return {true, uniqueId, RoundUpToSector(capacity), geometry, timeStamp, kFixedBlockSize};
}

// The block size is stored unchecked. AddLayoutFromBitmap later demands a bitmap with exactly this
// block size.
vhd_creation_spec_t vhd_creation_spec_t::MakeDynamic(const guid::guid_t& uniqueId, uint64_t capacity,
                                                     uint32_t timeStamp,
                                                     const detail::vhd_geometry_t& geometry,
                                                     uint64_t blockSize) {
    return {false, uniqueId, RoundUpToSector(capacity), geometry, timeStamp, blockSize};
}

std::string vhd_creation_spec_t::ToXml(const vhd_creation_spec_t& spec) {
    try {
        const xmlpp::xml_document_ptr_t document = xmlpp::CreateDocument();
        const xmlpp::CXmlNode root = xmlpp::CXmlNode(document).AddChildElement("vhdSpec");
        TiXmlElement* element = root.ToElement();
        xmlpp::SetElementAttributeBool(element, "isFixed", spec.fixed);
        xmlpp::SetElementAttribute(element, "id", spec.uniqueId.ToString());
        xmlpp::SetElementAttributeUInt64(element, "capacity", spec.capacity);
        xmlpp::SetElementAttributeUInt64(element, "timeStamp", spec.timeStamp);
        TiXmlElement* geometry = root.AddChildElement("geometry").ToElement();
        xmlpp::SetElementAttributeUInt64(geometry, "cyl", spec.geometry.cylinders);
        xmlpp::SetElementAttributeUInt64(geometry, "heads", spec.geometry.heads);
        xmlpp::SetElementAttributeUInt64(geometry, "sectorsPerTrack", spec.geometry.sectorsPerTrack);
        // Fixed specs leave the element out, and FromXml doesn't look for it in them. The value
        // goes through uint32_t into a signed attribute, so a block size of 2147483648 is written
        // as -2147483648, and the cast back to uint32_t in FromXml restores it.
        if (!spec.fixed)
            xmlpp::SetElementAttributeInt32(root.AddChildElement("dynDiskDetails").ToElement(), "blockSize",
                                            static_cast<int>(static_cast<uint32_t>(spec.blockSize)));
        return xmlpp::DocumentToString(document);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize VHD disk backup metadata.", e);
    }
}

// A missing element or a bad value surfaces as an exception whose text quotes the whole input.
vhd_creation_spec_t vhd_creation_spec_t::FromXml(const std::string& text) {
    try {
        const xmlpp::xml_document_ptr_t document = xmlpp::ParseXml(text);
        const xmlpp::CXmlNode root = xmlpp::CXmlNode(document).GetChild("vhdSpec");
        const TiXmlElement* element = root.ToElement();
        vhd_creation_spec_t spec;
        spec.fixed = xmlpp::GetElementAttributeBool(element, "isFixed");
        spec.uniqueId = xmlpp::GetElementAttributeGuid(element, "id");
        // Rounding is repeated here because the XML may hold a capacity no maker has seen: 1000 is
        // read as 1024.
        spec.capacity = RoundUpToSector(xmlpp::GetElementAttributeUInt64(element, "capacity"));
        spec.timeStamp = static_cast<uint32_t>(xmlpp::GetElementAttributeUInt64(element, "timeStamp"));
        const TiXmlElement* geometry = root.GetChild("geometry").ToElement();
        spec.geometry.cylinders = static_cast<uint16_t>(xmlpp::GetElementAttributeUInt64(geometry, "cyl"));
        spec.geometry.heads = static_cast<uint8_t>(xmlpp::GetElementAttributeUInt64(geometry, "heads"));
        spec.geometry.sectorsPerTrack =
            static_cast<uint8_t>(xmlpp::GetElementAttributeUInt64(geometry, "sectorsPerTrack"));
        // The flag must be read before this point, as it decides whether dynDiskDetails is
        // required or ignored.
        if (spec.fixed) {
            spec.blockSize = kFixedBlockSize;
        } else {
            const TiXmlElement* details = root.GetChild("dynDiskDetails").ToElement();
            spec.blockSize = static_cast<uint32_t>(xmlpp::GetElementAttributeInt32(details, "blockSize"));
        }
        return spec;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to de-serialize VHD disk backup metadata ('%1').", text, e);
    }
}

// The eight fields go out in the order in which FromString indexes them. The id brings its own
// braces inside the outer pair but no comma, so splitting on commas keeps it whole.
std::string vhd_creation_spec_t::ToString(const vhd_creation_spec_t& spec) {
    std::ostringstream out;
    // Heads and sectors are uint8_t, which a stream prints as characters; the casts to unsigned
    // make 16 appear as "16".
    out << "{" << (spec.fixed ? 1 : 0) << "," << spec.timeStamp << "," << spec.uniqueId.ToString() << ","
        << spec.capacity << "," << spec.geometry.cylinders << ","
        << static_cast<unsigned>(spec.geometry.heads) << ","
        << static_cast<unsigned>(spec.geometry.sectorsPerTrack) << ","
        << static_cast<uint32_t>(spec.blockSize) << "}";
    return out.str();
}

vhd_creation_spec_t vhd_creation_spec_t::FromString(const std::string& text) {
    // The length test comes first because front() and back() on an empty string are undefined. It
    // also refuses a lone "{", for which the substr below would compute a length of 1 - 2.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw exc::runtime_exc_t(
            "vhd_creation_spec_t::FromString: Incorrect data, too short string (value = '" + text + "')");
    std::vector<std::string> fields;
    // Only the outer braces are cut off; those of the id stay for guid_t::Parse.
    const std::string inner = text.substr(1, text.size() - 2);
    SplitString(inner, ",", fields, true);
    // SplitString drops the piece after a trailing separator; that piece is a field here.
    if (!inner.empty() && inner.back() == ',') fields.emplace_back();
    // Exactly eight: "{}" fails here, and so does a text with a comma before the closing brace,
    // whose empty ninth piece was added above.
    if (fields.size() != 8)
        throw exc::runtime_exc_t(
            "vhd_creation_spec_t::FromString: Incorrect number of parameters (value = '" + text + "')");
    vhd_creation_spec_t spec;
    // Any nonzero number means fixed, though ToString writes only 0 or 1.
    spec.fixed = ParseInt<int64_t>(fields[0]) != 0;
    spec.timeStamp = static_cast<uint32_t>(ParseInt<int64_t>(fields[1]));
    spec.uniqueId = guid::guid_t::Parse(fields[2]);
    spec.capacity = static_cast<uint64_t>(ParseInt<int64_t>(fields[3]));
    spec.geometry.cylinders = static_cast<uint16_t>(ParseInt<int64_t>(fields[4]));
    spec.geometry.heads = static_cast<uint8_t>(ParseInt<int64_t>(fields[5]));
    spec.geometry.sectorsPerTrack = static_cast<uint8_t>(ParseInt<int64_t>(fields[6]));
    spec.blockSize = static_cast<uint32_t>(ParseInt<int64_t>(fields[7]));
    return spec;
}

// The time stamp takes eight bytes in the record although the field has four; Read takes eight and
// narrows them. The id is the one part of variable length, stored as a four-byte length followed
// by its text.
void vhd_creation_spec_t::Write(io::binary_stream_tt& stream) const {
    WriteValue<uint32_t>(stream, fixed ? 1 : 0);
    WriteValue<uint64_t>(stream, timeStamp);
    stream.WriteString(uniqueId.ToString());
    WriteValue<uint64_t>(stream, capacity);
    WriteValue<uint16_t>(stream, geometry.cylinders);
    WriteValue<uint8_t>(stream, geometry.heads);
    WriteValue<uint8_t>(stream, geometry.sectorsPerTrack);
    WriteValue<uint32_t>(stream, static_cast<uint32_t>(blockSize));
}

// Fields are overwritten as they arrive, so a failure midway leaves new values beside old ones.
// ReadVhdSchemeAndLayout reads into a fresh scheme, which is dropped when this throws.
void vhd_creation_spec_t::Read(io::binary_stream_tt& stream) {
    fixed = ReadValue<uint32_t>(stream) != 0;
    timeStamp = static_cast<uint32_t>(ReadValue<uint64_t>(stream));
    // The length is read apart from the text so that the cap can be applied before a buffer of
    // that size is asked for.
    const uint32_t length = ReadValue<uint32_t>(stream);
    if (length > kMaxGuidTextLength)
        throw exc::runtime_exc_t("The identifier text of %1 bytes is longer than the %2 bytes allowed.",
                                 length, kMaxGuidTextLength);
    std::string idText;
    stream.ReadStringBytes(idText, length);
    uniqueId = guid::guid_t::Parse(idText);
    capacity = ReadValue<uint64_t>(stream);
    geometry.cylinders = ReadValue<uint16_t>(stream);
    geometry.heads = ReadValue<uint8_t>(stream);
    geometry.sectorsPerTrack = ReadValue<uint8_t>(stream);
    blockSize = ReadValue<uint32_t>(stream);
}

namespace detail {

std::string vhd_scheme_t::ToString() const {
    std::ostringstream out;
    // The spec's text has no colon in it, so it stays one field when FromString splits on colons.
    // The number of runs is written ahead of them and is checked against the fields on reading.
    out << "{v7.0}:" << vhd_creation_spec_t::ToString(m_spec) << ":" << m_layout.size();
    for (const run_t& run : m_layout)
        out << ":" << run.first << ":" << run.second;
    return out.str();
}

void vhd_scheme_t::FromString(const std::string& text) {
    std::vector<std::string> fields;
    SplitString(text, ":", fields, true);
    // As in the spec's parser, a trailing separator counts as an empty last field. "...:1:1:"
    // therefore has the five fields one run needs and fails later, when the empty number is
    // parsed.
    if (!text.empty() && text.back() == ':') fields.emplace_back();
    if (fields.empty() || fields[0] != "{v7.0}")
        throw exc::runtime_exc_t("vhd_scheme_t::FromString: Unknown version of disk scheme '" + text + "'");
    // This has to precede the count check, where fields.size() - 3 is unsigned and would wrap for
    // fewer than three fields.
    if (fields.size() < 3)
        throw exc::runtime_exc_t("vhd_scheme_t::FromString: Failed to parse disk scheme '" + text + "'");
    m_spec = vhd_creation_spec_t::FromString(fields[1]);
    const int64_t count = ParseInt<int64_t>(fields[2]);
    // The count must match the fields that are there; compared without forming 2n + 3, which a
    // huge n would wrap.
    if (count < 0 || static_cast<uint64_t>(count) > (fields.size() - 3) / 2 ||
        fields.size() != 2 * static_cast<uint64_t>(count) + 3)
        throw exc::runtime_exc_t("vhd_scheme_t::FromString: Failed to parse disk scheme '" + text + "'");
    // Runs are gathered in a local vector, so m_layout is replaced only once every number has
    // parsed.
    layout_t layout;
    for (int64_t i = 0; i < count; ++i)
        layout.emplace_back(static_cast<uint64_t>(ParseInt<int64_t>(fields[3 + 2 * i])),
                            static_cast<uint64_t>(ParseInt<int64_t>(fields[4 + 2 * i])));
    m_layout = std::move(layout);
}

// Walks both lists once, side by side, which relies on both being in ascending order. Each step
// inserts the other run, passes the current one, or joins the two.
void vhd_scheme_t::MergeLayout(const layout_t& runs) {
    auto current = m_layout.begin();
    auto other = runs.begin();
    while (other != runs.end() && current != m_layout.end()) {
        const uint64_t otherEnd = other->first + other->second;
        const uint64_t currentEnd = current->first + current->second;
        // The comparison is strict, so runs that merely touch are joined, not inserted. With {15,
        // 3} in the layout and {10, 5} coming in, otherEnd is 15, which is not below 15, and the
        // result is {10, 8}.
        if (otherEnd < current->first) {
            // insert may reallocate the vector, so the iterator is taken from its result; the + 1
            // returns to the run that was current before.
            current = m_layout.insert(current, *other) + 1;
            ++other;
        } else if (currentEnd < other->first) {
            ++current;
        } else {
            const uint64_t first = std::min(current->first, other->first);
            const uint64_t end = std::max(currentEnd, otherEnd);
            *current = {first, end - first};
            // The joined run stays current, because the next incoming run may touch or overlap it
            // as well.
            ++other;
        }
    }
    // Runs are left over only when the layout ran out first, so they all begin beyond its last
    // run. Otherwise the range is empty and nothing is added.
    m_layout.insert(m_layout.end(), other, runs.end());
}

void vhd_scheme_t::AddLayoutFromBitmap(const cnt::CBlocksBitMask& bitmap) {
    // Runs count blocks, not bytes, so a bitmap with another block size would give indexes that
    // mean different offsets on the disk.
    if (bitmap.GetBlockSize() != m_spec.blockSize)
        throw exc::runtime_exc_t(
            "Size of the standard block for allocation matrix (%1) differs from standard block size for VHD "
            "(%2).",
            bitmap.GetBlockSize(), m_spec.blockSize);
    const uint64_t count = bitmap.GetBlocksCount();
    // Alternates between the next set and the next clear bit. For six blocks with bits 0, 1, 2 and
    // 5 set it adds {0, 3}, then {5, 1}; the second run ends at 6, the block count, which stops
    // the loop.
    for (uint64_t i = bitmap.FindNext(0, true); i < count;) {
        const uint64_t end = bitmap.FindNext(i, false);
        m_layout.emplace_back(i, end - i);
        i = end < count ? bitmap.FindNext(end, true) : count;
    }
}

// Run numbers take four bytes each here but eight in memory, so only their low 32 bits are stored:
// a first block of 4294967297 is read back as 1. The text form keeps them whole.
void WriteVhdSchemeAndLayout(const vhd_scheme_t& scheme, io::binary_stream_tt& stream) {
    try {
        scheme.GetSpec().Write(stream);
        WriteValue<uint32_t>(stream, static_cast<uint32_t>(scheme.GetLayout().size()));
        for (const vhd_scheme_t::run_t& run : scheme.GetLayout()) {
            WriteValue<uint32_t>(stream, static_cast<uint32_t>(run.first));
            WriteValue<uint32_t>(stream, static_cast<uint32_t>(run.second));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize VHD scheme and layout.", e);
    }
}

// Must mirror WriteVhdSchemeAndLayout: the spec, then the count, then the pairs. Runs are taken in
// stored order, without sorting or joining.
vhd_scheme_ptr_t ReadVhdSchemeAndLayout(io::binary_stream_tt& stream) {
    try {
        auto scheme = boost::make_shared<vhd_scheme_t>();
        scheme->GetSpec().Read(stream);
        const uint32_t count = ReadValue<uint32_t>(stream);
        // The runs grow as their bytes arrive: a damaged count fails on the missing bytes instead of
        // reserving memory for it.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t first = ReadValue<uint32_t>(stream);
            const uint32_t blocks = ReadValue<uint32_t>(stream);
            scheme->GetLayout().emplace_back(first, blocks);
        }
        return scheme;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to de-serialize VHD scheme and layout.", e);
    }
}

}  // namespace detail
}  // namespace disklib::vhd
