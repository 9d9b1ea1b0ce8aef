/*
 * Converts the description of a VHD Set disk to colon-separated text and back, recognises such
 * text, and derives a VHDX scheme from the description. ToString writes one form, tagged {v9.5.4};
 * FromString also accepts {v9.5}, which has no type field. Both parsing and recognition split text
 * through the same helper, so they agree on field positions. FromString checks version, field
 * count, kind, numbers and range pairs in that order before it builds an object.
 */
#include "disk/vhds/detail/vhds_scheme.h"

#include <boost/make_shared.hpp>
#include <limits>
#include <utility>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "core/text/strings.h"
#include "disk/vhdx/detail/vhdx_scheme.h"

namespace disklib::vhds::detail {
namespace {

const std::string kParseFailure = "Failed to parse VHDS disk scheme: ";

std::vector<std::string> SchemeFields(const std::string& text) {
    std::vector<std::string> fields;
    SplitString(text, ":", fields, true);
    return fields;
}

}  // namespace

// Values other than the two known ones become "unknown", so ToString still fills the type field
// and the ranges after it keep their positions.
std::string VhdsDiskTypeName(uint32_t type) {
    if (type == VhdsDiskFixed) return "fixed";
    if (type == VhdsDiskDynamic) return "dynamic";
    return "unknown";
}

// An unrecognised name is not an error. "difference" is read as VhdsDiskUnknown and is later
// written back as "unknown", so the original word is lost.
uint32_t VhdsDiskTypeFromName(const std::string& name) {
    if (name == "fixed") return VhdsDiskFixed;
    if (name == "dynamic") return VhdsDiskDynamic;
    return VhdsDiskUnknown;
}

CVhdsScheme::CVhdsScheme(uint64_t capacity, uint64_t auxSize, uint64_t logicalSectorSize,
                         uint64_t physicalSectorSize, boost::shared_ptr<util::CRangeSet> dataSet,
                         uint32_t type)
    : m_capacity(capacity),
      m_auxSize(auxSize),
      m_logicalSectorSize(logicalSectorSize),
      m_physicalSectorSize(physicalSectorSize),
      m_type(type),
      m_dataSet(std::move(dataSet)) {
    // Tests the member because the parameter has already been moved from. begin(), end() and
    // ToString dereference the set without a check and rely on this one.
    if (!m_dataSet) throw exc::runtime_exc_t("Incorrect parameter <dataSet: {null}>");
}

CVhdsScheme::ptr_t CVhdsScheme::Create(uint64_t capacity, uint64_t auxSize, uint64_t logicalSectorSize,
                                       uint64_t physicalSectorSize,
                                       boost::shared_ptr<util::CRangeSet> dataSet, uint32_t type) {
    return boost::make_shared<CVhdsScheme>(capacity, auxSize, logicalSectorSize, physicalSectorSize,
                                           std::move(dataSet), type);
}

CVhdsScheme::ptr_t CVhdsScheme::CreateWholeDisk(uint64_t capacity, uint64_t auxSize,
                                                uint64_t logicalSectorSize, uint64_t physicalSectorSize,
                                                uint32_t type) {
    // The range is half-open, [0, capacity).
    return Create(capacity, auxSize, logicalSectorSize, physicalSectorSize,
                  boost::make_shared<util::CRangeSet>(util::rangeset_t(0, capacity)), type);
}

std::string CVhdsScheme::ToString() const {
    std::string text = "{v9.5.4}:vhds:" + std::to_string(m_capacity) + ":" + std::to_string(m_auxSize) + ":" +
                       std::to_string(m_logicalSectorSize) + ":" + std::to_string(m_physicalSectorSize) +
                       ":" + VhdsDiskTypeName(m_type);
    // Each range is written as begin and size, not begin and end: [300, 400) becomes ":300:100".
    for (const util::rangeset_t& range : *m_dataSet)
        text += ":" + std::to_string(range.Begin()) + ":" + std::to_string(range.Size());
    return text;
}

CVhdsScheme::ptr_t CVhdsScheme::FromString(const std::string& text) {
    const std::vector<std::string> fields = SchemeFields(text);
    if (fields.empty()) throw exc::runtime_exc_t(kParseFailure + "Empty string");
    const bool withType = fields[0] == "{v9.5.4}";
    if (!withType && fields[0] != "{v9.5}")
        throw exc::runtime_exc_t(kParseFailure + "Unsupported scheme version '" + fields[0] + "'");
    // Index of the first range field: version, kind and four numbers make 6, and the type name
    // makes 7.
    const size_t firstPair = withType ? 7 : 6;
    // Must come before the fixed indexes below, including fields[6] for the type.
    if (fields.size() < firstPair)
        throw exc::runtime_exc_t(kParseFailure + "Unexpected scheme parts count '" +
                                 std::to_string(fields.size()) + "'");
    if (fields[1] != "vhds")
        throw exc::runtime_exc_t(kParseFailure + "Unexpected scheme type '" + fields[1] + "'");
    const auto capacity = ParseInt<uint64_t>(fields[2]);
    const auto auxSize = ParseInt<uint64_t>(fields[3]);
    const auto logical = ParseInt<uint64_t>(fields[4]);
    const auto physical = ParseInt<uint64_t>(fields[5]);
    // Ranges come in pairs, and this also keeps fields[i + 1] in bounds. With {v9.5}, 7 fields
    // leave 7 - 6 = 1, which is refused.
    if ((fields.size() - firstPair) % 2 != 0)
        throw exc::runtime_exc_t(kParseFailure + "Incorrect data set parts count");
    auto dataSet = boost::make_shared<util::CRangeSet>();
    for (size_t i = firstPair; i < fields.size(); i += 2) {
        const auto begin = ParseInt<uint64_t>(fields[i]);
        const auto length = ParseInt<uint64_t>(fields[i + 1]);
        // A range past 2^64 would wrap to a range of other values.
        if (length > std::numeric_limits<uint64_t>::max() - begin)
            throw exc::runtime_exc_t(
                FormatMessage("%1Data range at [%2] with length [%3] reaches past the largest offset.",
                              kParseFailure, begin, length));
        // Takes an end rather than a length, and the check above keeps the sum from wrapping.
        dataSet->Append(util::rangeset_t(begin, begin + length));
    }
    // Text with no range fields means that the whole disk holds data.
    if (fields.size() == firstPair) dataSet->Append(util::rangeset_t(0, capacity));
    // Ranges may arrive unsorted or touching: 300:100, 0:300 and 500:5 end up as 0:400 and 500:5.
    dataSet->Normalize();
    // The {v9.5} form names no type, so it is taken as dynamic.
    const uint32_t type = withType ? VhdsDiskTypeFromName(fields[6]) : static_cast<uint32_t>(VhdsDiskDynamic);
    return Create(capacity, auxSize, logical, physical, dataSet, type);
}

// Looks only at version, field count and kind. A text with a bad number or half a range pair
// passes here and still makes FromString throw.
bool IsVhdsSchemeText(const std::string& text) {
    const std::vector<std::string> fields = SchemeFields(text);
    if (fields.empty()) return false;
    const bool longEnough =
        (fields[0] == "{v9.5}" && fields.size() >= 6) || (fields[0] == "{v9.5.4}" && fields.size() >= 7);
    return longEnough && fields[1] == "vhds";
}

bool IsVhdsSchemeKind(const std::string& text) {
    return text == "vhds";
}

}  // namespace disklib::vhds::detail

namespace disklib::vhdx::detail {

// Here rather than with the VHDX scheme, so that the VHDX engine knows nothing of VHD Sets.
boost::shared_ptr<CVhdxScheme> CVhdxScheme::FromVhdsScheme(const vhds::detail::CVhdsScheme& vhds,
                                                           uint32_t type) {
    // The data ranges, the auxiliary size and the VHD Set's own type are not carried over; the
    // type comes from the caller.
    auto scheme = boost::make_shared<CVhdxScheme>();
    scheme->m_capacity = vhds.GetCapacity();
    scheme->m_blockSize = kDefaultBlockSize;
    // Integer division counts whole blocks only, while m_capacity keeps the exact size.
    scheme->m_blockCount = vhds.GetCapacity() / kDefaultBlockSize;
    scheme->m_logicalSectorSize = vhds.GetLogicalSectorSize();
    scheme->m_physicalSectorSize = vhds.GetPhysicalSectorSize();
    // A new GUID on each call, so two conversions of one scheme are not equal.
    scheme->m_dataGuid = vhdx_guid_t::Create();
    scheme->m_type = type;
    return scheme;
}

}  // namespace disklib::vhdx::detail
