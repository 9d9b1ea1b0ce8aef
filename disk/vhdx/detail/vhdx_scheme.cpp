/*
 * Holds the shape of a VHDX disk and its block presence, and turns both into colon-separated text
 * and back. Presence is kept as run lengths that alternate between present and absent, starting
 * with present; the flag constructor writes them and BlockIterator reads them, so both must keep
 * that convention. Write and Read wrap ToString and FromString in a length-prefixed record. Sector
 * sizes are corrected when a scheme is created or parsed, while a bad block size is kept as given
 * and corrected when it is asked for.
 */
#include "disk/vhdx/detail/vhdx_scheme.h"

#include <boost/make_shared.hpp>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "disk/vhdx/detail/length_prefixed.h"
#include "io/containers/blocks_bit_mask.h"
#include "logging/log_section.h"

namespace disklib::vhdx::detail {
namespace {

constexpr uint64_t kSchemeMiB = 1048576;
constexpr uint32_t kMaxSchemeText = 65536;

// A stream extraction of an unsigned 64-bit number: blanks skipped, digits up to the first other
// character, 0 when there are none.
uint64_t SchemeNumber(const std::string& field) {
    // A number too large for 64 bits also fails the extraction and so reads as 0.
    std::istringstream in(field);
    uint64_t value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

// Returns at least one field, even for empty text, so FromString may look at the first without a
// size check. Neighbouring colons give an empty field: a::b splits into three.
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return fields;
}

uint64_t ValidSectorSize(uint64_t size, const char* which, uint64_t fallback) {
    if (size == 512 || size == 4096) return size;
    logging::dsk_section.WarningFmt("Invalid %1 sector size. Switching to default value %2.", which,
                                    std::to_string(fallback));
    return fallback;
}

}  // namespace

std::string VhdxDiskTypeName(uint32_t type) {
    switch (type) {
        case VhdxDiskFixed:
            return "fixed";
        case VhdxDiskDynamic:
            return "dynamic";
        case VhdxDiskDifference:
            return "difference";
        default:
            return "unknown";
    }
}

VhdxDiskType VhdxDiskTypeFromName(const std::string& name) {
    if (name == "fixed") return VhdxDiskFixed;
    if (name == "dynamic") return VhdxDiskDynamic;
    if (name == "difference") return VhdxDiskDifference;
    // An unrecognised name is not an error; it becomes the unknown type and is written back as
    // such.
    return VhdxDiskUnknown;
}

bool IsVhdxSchemeKind(const std::string& kind) {
    return kind == "vhdx";
}

CVhdxScheme::CVhdxScheme(uint64_t blockCount, uint64_t blockSize, uint64_t capacity,
                         uint64_t logicalSectorSize, uint64_t physicalSectorSize, const vhdx_guid_t& dataGuid,
                         uint32_t type)
    : m_blockCount(blockCount),
      m_blockSize(blockSize),
      m_capacity(capacity),
      m_logicalSectorSize(logicalSectorSize),
      m_physicalSectorSize(physicalSectorSize),
      m_dataGuid(dataGuid),
      m_type(type) {}

CVhdxScheme::CVhdxScheme(const std::vector<uint8_t>& blockFlags, uint64_t blockSize, uint64_t capacity,
                         uint64_t logicalSectorSize, uint64_t physicalSectorSize, const vhdx_guid_t& dataGuid,
                         uint32_t type)
    : CVhdxScheme(blockFlags.size(), blockSize, capacity, logicalSectorSize, physicalSectorSize, dataGuid,
                  type) {
    // Flags 1 1 0 0 0 1 give runs 2, 3, 1. Flags 0 1 give 0, 1, 1: the leading zero says that no
    // present blocks come first. The comparison needs flags of exactly 0 or 1.
    uint8_t current = 1;
    uint32_t count = 0;
    for (uint8_t flag : blockFlags) {
        if (flag == current) {
            ++count;
        } else {
            m_runs.push_back(count);
            count = 1;
            current = current ? 0 : 1;
        }
    }
    // The last run is still open when the loop ends. With no flags at all this stores a single run
    // of 0.
    m_runs.push_back(count);
}

boost::shared_ptr<CVhdxScheme> CVhdxScheme::FromBlockMask(const cnt::CBlocksBitMask& mask,
                                                          const CVhdxScheme& scheme) {
    // Bit i can stand for payload block i only if both sides cut the same capacity into blocks of
    // the same size.
    if (mask.GetBlockSize() != scheme.m_blockSize)
        throw exc::runtime_exc_t("Block mask block size is not equal to VHDX block size.");
    if (mask.GetTotalSize() != scheme.m_capacity)
        throw exc::runtime_exc_t("Block mask data size is not equal to VHDX capacity.");
    std::vector<uint8_t> flags(mask.GetBlocksCount());
    for (uint64_t i = 0; i < flags.size(); ++i)
        flags[i] = mask.TestBit(i) ? 1 : 0;
    return boost::make_shared<CVhdxScheme>(flags, scheme.m_blockSize, scheme.m_capacity,
                                           scheme.m_logicalSectorSize, scheme.m_physicalSectorSize,
                                           scheme.m_dataGuid, scheme.m_type);
}

boost::shared_ptr<CVhdxScheme> CVhdxScheme::CreateNew(uint64_t capacity, uint64_t logicalSectorSize,
                                                      uint64_t physicalSectorSize, uint32_t type) {
    // Rounds up without adding to the capacity first, which could overflow: 1073741825 bytes are
    // 32 full blocks and one byte, so 33 blocks.
    const uint64_t blocks = capacity / kDefaultBlockSize + (capacity % kDefaultBlockSize ? 1 : 0);
    // The block count goes through checked_cast here, before the plain cast below narrows it to a
    // 32-bit run.
    auto scheme = boost::make_shared<CVhdxScheme>(
        util::checked_cast<uint32_t>(blocks), kDefaultBlockSize, capacity,
        ValidSectorSize(logicalSectorSize, "logical", 512),
        ValidSectorSize(physicalSectorSize, "physical", 4096), vhdx_guid_t::Create(), type);
    scheme->m_runs.push_back(static_cast<uint32_t>(blocks));
    return scheme;
}

// Writes nine fixed fields, the last being the number of runs, and then the runs. FromString
// depends on this order, in which capacity comes before block size and block count, unlike the
// constructor's arguments.
std::string CVhdxScheme::ToString() const {
    std::string text = "{v7.0}:" + std::to_string(m_capacity) + ":" + std::to_string(m_blockSize) + ":" +
                       std::to_string(m_blockCount) + ":" + std::to_string(m_logicalSectorSize) + ":" +
                       std::to_string(m_physicalSectorSize) + ":" + m_dataGuid.ToString() + ":" +
                       VhdxDiskTypeName(m_type) + ":" + std::to_string(m_runs.size());
    for (uint32_t run : m_runs)
        text += ":" + std::to_string(run);
    return text;
}

void CVhdxScheme::FromString(const std::string& text) {
    const std::vector<std::string> fields = SplitColons(text);
    // The version is tested before the field count, so text of another version is reported as such
    // whatever its length.
    if (fields[0] != "{v7.0}")
        throw exc::runtime_exc_t("VHDx:CVhdxScheme.FromString: Unknown version of disk scheme '" + text +
                                 "'");
    if (fields.size() < 9)
        throw exc::runtime_exc_t("VHDx:CVhdxScheme.FromString: Failed to parse disk scheme '" + text + "'");
    // Compared without forming N + 9, which a huge N would wrap.
    const uint64_t runs = SchemeNumber(fields[8]);
    // The subtraction cannot wrap, because fewer than nine fields were refused above.
    if (runs != fields.size() - 9)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxScheme.FromString: Failed to parse disk scheme (incorrect records count) '" + text +
            "'");
    m_runs.clear();
    // Malformed numbers become 0 instead of failing. A block size of 0 is then replaced by the
    // default in GetValidBlockSize and GetChunkRatio.
    m_capacity = SchemeNumber(fields[1]);
    m_blockSize = SchemeNumber(fields[2]);
    m_blockCount = SchemeNumber(fields[3]);
    // A new file is made from these: sector sizes other than 512 and 4096 fall back as in CreateNew.
    m_logicalSectorSize = ValidSectorSize(SchemeNumber(fields[4]), "logical", 512);
    m_physicalSectorSize = ValidSectorSize(SchemeNumber(fields[5]), "physical", 4096);
    m_dataGuid = vhdx_guid_t(fields[6]);
    m_type = VhdxDiskTypeFromName(fields[7]);
    for (size_t i = 9; i < fields.size(); ++i)
        m_runs.push_back(static_cast<uint32_t>(SchemeNumber(fields[i])));
}

void CVhdxScheme::Write(io::io_dev_redirector_t& stream) const {
    WriteLengthPrefixed(stream, ToString());
}

boost::shared_ptr<CVhdxScheme> CVhdxScheme::Read(io::io_dev_redirector_t& stream) {
    // Parsing fills a new object, so a failure part way through leaves no half-filled scheme with
    // the caller.
    auto scheme = boost::make_shared<CVhdxScheme>();
    scheme->FromString(ReadLengthPrefixed(stream, kMaxSchemeText));
    return scheme;
}

bool CVhdxScheme::IsValidBlockSize(uint64_t blockSize) {
    // The lower bound also keeps out 0, which would pass the power-of-two test. That test clears
    // the lowest set bit: 3 MiB leaves 2 MiB and is refused.
    return blockSize >= kSchemeMiB && blockSize <= 256 * kSchemeMiB && (blockSize & (blockSize - 1)) == 0;
}

uint64_t CVhdxScheme::GetValidBlockSize() const {
    if (IsValidBlockSize(m_blockSize)) return m_blockSize;
    logging::dsk_section.Warning("Incorrect payload block size (fixed to default 32Mb)");
    return kDefaultBlockSize;
}

std::pair<uint64_t, uint64_t> CVhdxScheme::GetChunkRatio() const {
    // The corrected block size, as the metadata and payload spacing of a new file use it, so that
    // the chunk ratio always matches the file.
    const uint64_t blockSize = IsValidBlockSize(m_blockSize) ? m_blockSize : kDefaultBlockSize;
    // With 512-byte sectors this is 4 GiB, so 32 MiB blocks give a ratio of 128 and a remainder of
    // 0; 4096-byte sectors give 1024.
    const uint64_t scaled = m_logicalSectorSize << 23;
    return {scaled / blockSize, scaled % blockSize};
}

uint64_t CVhdxScheme::GetAlignedCapacity() const {
    // Has to come before the modulo below, which would divide by zero.
    if (m_logicalSectorSize == 0) throw exc::runtime_exc_t("VHDx:CVhdxScheme: Logical sector size is 0.");
    if (m_capacity % m_logicalSectorSize == 0) return m_capacity;
    logging::dsk_section.Warning("Incorrect disk capacity (aligned to logic sector size)");
    // A capacity of 1000 with 512-byte sectors becomes (1 + 1) * 512 = 1024.
    return (m_capacity / m_logicalSectorSize + 1) * m_logicalSectorSize;
}

// The iterator points into the scheme's run vector, so the scheme must outlive it and keep its
// runs unchanged. A leading run of 0 is skipped at once, so a disk whose first block is absent
// starts out absent.
CVhdxScheme::BlockIterator::BlockIterator(const std::vector<uint32_t>* runs, size_t position)
    : m_runs(runs), m_position(position) {
    if (m_position == 0) SkipEmptyRuns();
}

// Keeps the position off runs of length 0 while still flipping presence for each. Runs 2, 0, 3
// therefore read as five present blocks, and a lone run of 0 makes begin equal to end.
void CVhdxScheme::BlockIterator::SkipEmptyRuns() {
    while (m_position < m_runs->size() && (*m_runs)[m_position] == 0) {
        m_present = !m_present;
        ++m_position;
    }
}

CVhdxScheme::BlockIterator& CVhdxScheme::BlockIterator::operator++() {
    if (m_position >= m_runs->size()) return *this;  // past the last run: blocks stay absent
    // With runs 2, 3, 1 the second step uses up the first run: the count returns to 0, presence
    // flips and block 2 reads as absent. After the last run the position and count match those of
    // end.
    if (++m_count >= (*m_runs)[m_position]) {
        m_count = 0;
        m_present = !m_present;
        ++m_position;
        SkipEmptyRuns();
    }
    return *this;
}

}  // namespace disklib::vhdx::detail
