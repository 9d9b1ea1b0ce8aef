/*
 * Keeps the block table as 32-bit sector numbers in host order and converts them to and from
 * big-endian when it is loaded or saved. Access to a single entry is bounds checked and throws,
 * while the scans walk the whole table and skip unallocated entries. Load checks the table's
 * extent against the file before it allocates, and both transfers run in pieces and treat a short
 * one as a failure.
 */
#include "disk/vhd/vhd_bat.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/big_endian.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::vhd::dyn {
namespace {

// Table transfers go through the file in pieces a 32-bit length can carry.
constexpr uint32_t kBatChunkBytes = 1u << 20;

// Swaps whatever the host byte order is, unlike the big-endian helpers that Load and Save use.
uint32_t SwapEntry(uint32_t value) {
    return __builtin_bswap32(value);
}

}  // namespace

boost::shared_ptr<CBatTab> CBatTab::Clone() const {
    return boost::make_shared<CBatTab>(*this);
}

uint64_t CBatTab::GetSizeOnDisk() const {
    // With 129 entries this gives 516 bytes, which round up to 1024; an empty table takes 0.
    const uint64_t bytes = static_cast<uint64_t>(m_entries.size()) * 4;
    return (bytes + 511) / 512 * 512;
}

void CBatTab::Resize(uint32_t count) {
    // Added entries start as unallocated, whereas the constructor fills with 0, which counts as
    // allocated at sector 0. A newly constructed table therefore needs Clear or a full load before
    // its entries mean anything.
    m_entries.resize(count, kUnallocated);
}

uint32_t CBatTab::Get(uint64_t index) const {
    if (index >= m_entries.size())
        throw exc::runtime_exc_t("Block ID '%1' exceeds the number of records in BAT table '%2'.", index,
                                 m_entries.size());
    return m_entries[index];
}

void CBatTab::Set(uint64_t index, uint32_t value) {
    if (index >= m_entries.size())
        throw exc::runtime_exc_t("Block ID '%1' exceeds the number of records in BAT table '%2'.", index,
                                 m_entries.size());
    At(index) = value;
}

// The reference points into the vector, so it must not be kept across a Resize.
uint32_t& CBatTab::At(uint64_t index) {
    if (index >= m_entries.size())
        throw exc::runtime_exc_t(
            "Out of the array bound. Index of the requested array element: [%1]. Array size: [%2].", index,
            m_entries.size());
    return m_entries[index];
}

void CBatTab::Clear() {
    std::fill(m_entries.begin(), m_entries.end(), kUnallocated);
}

void CBatTab::SwapBytes() {
    // The unallocated mark is all ones and reads the same in either order, so it survives the
    // swap; other entries make sense to the scans again only after a second swap.
    for (uint32_t& e : m_entries)
        e = SwapEntry(e);
}

bool CBatTab::GetMaxOffset(uint64_t& offset) const {
    uint32_t top = 0;
    for (uint32_t e : m_entries)
        if (e != kUnallocated) top = std::max(top, e);
    // False covers an empty table, one with nothing allocated and one whose allocated entries are
    // all 0; the caller's offset is then left untouched. Entries 3 and 11 give 11 x 512 = 5632.
    if (top == 0) return false;
    offset = static_cast<uint64_t>(top) * 512;
    return true;
}

detail::SBatStats CBatTab::GetStats(uint64_t stride, uint64_t limit) const {
    detail::SBatStats stats;
    uint32_t top = 0;
    for (uint32_t e : m_entries) {
        if (e == kUnallocated) continue;
        ++stats.allocatedCount;
        top = std::max(top, e);
        // The comparison is strict: with stride 4096, entry 8 ends at 8192 and is counted for a
        // limit of 8193 but not for 8192.
        if (stride + static_cast<uint64_t>(e) * 512 < limit) ++stats.countBelowLimit;
    }
    if (top != 0) stats.highestBlockOffset = static_cast<uint64_t>(top) * 512;
    return stats;
}

int CBatTab::GetAlignmentKind() const {
    if (m_entries.empty()) return 0;
    bool aligned = false;
    bool unaligned = false;
    for (uint32_t e : m_entries) {
        // Unallocated entries must be skipped first, because 0xFFFFFFFF mod 8 is also 7 and would
        // pass as aligned.
        if (e == kUnallocated) continue;
        (e % 8 == 7 ? aligned : unaligned) = true;
    }
    if (aligned && unaligned) return 3;
    if (aligned) return 2;
    return 1;
}

void CBatTab::MarkAllocatedSectors(util::CBitmap& bitmap, uint64_t blockSize, uint64_t bitmapSectors) const {
    // The range starts at the block's own bitmap and runs on through its data: a 2 MiB block with
    // a one-sector bitmap marks 4097 sectors from the entry.
    for (uint32_t e : m_entries)
        if (e != kUnallocated) bitmap.SetRange(e, bitmapSectors + blockSize / 512);
}

// Runs join neighbouring table indexes, whose blocks may lie anywhere in the file. They are
// appended to the output without clearing it. Entries (none, 5, 9, none, 2) give the runs (1, 2)
// and (4, 1).
void CBatTab::GetAllocatedRuns(std::vector<run_t>& out) const {
    const uint64_t count = m_entries.size();
    for (uint64_t i = 0; i < count;) {
        if (m_entries[i] == kUnallocated) {
            ++i;
            continue;
        }
        const uint64_t first = i;
        while (i < count && m_entries[i] != kUnallocated)
            ++i;
        out.emplace_back(first, i - first);
    }
}

boost::shared_ptr<CBatTab> CBatTab::Load(const filesys::filesys_object_ptr_t& file, uint64_t offset,
                                         uint32_t maxEntries) {
    logging::trace_t trace(
        logging::vhd_section,
        FormatMessage("Loading BAT for extent '%1'. Offset: '%2'. Max. records number: '%3'.",
                      file->ToString(), offset, maxEntries));
    try {
        const uint64_t bytes = static_cast<uint64_t>(maxEntries) * 4;
        // The count comes from the file: it reserves memory only once the file can hold the table.
        const uint64_t fileSize = file->GetSize();
        // The offset is tested first so that the subtraction cannot wrap. In a file of 2048 bytes,
        // offset 1536 leaves 512 bytes, enough for 128 entries.
        if (offset > fileSize || bytes > fileSize - offset)
            throw exc::runtime_exc_t(
                "The BAT of %1 entries at offset %2 does not fit in the file of %3 bytes.", maxEntries,
                offset, fileSize);
        auto table = boost::make_shared<CBatTab>(maxEntries);
        // The big-endian bytes are read straight into the entries' own storage and converted in
        // place once all pieces have arrived.
        auto* data = reinterpret_cast<uint8_t*>(table->m_entries.data());
        for (uint64_t done = 0; done < bytes;) {
            // 300000 entries are 1200000 bytes, read as one piece of 1048576 and one of 151424.
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kBatChunkBytes, bytes - done));
            const uint32_t read = file->DoRead(offset + done, data + done, piece);
            if (read != piece)
                throw exc::runtime_exc_t("'%1' were read instead of requested '%2'. BAT offset: '%3'.",
                                         done + read, bytes, offset);
            done += piece;
        }
        for (uint32_t& e : table->m_entries)
            e = util::ReadBigEndian32(reinterpret_cast<const uint8_t*>(&e));
        trace.Ok();
        return table;
    } catch (const std::exception& e) {
        // The trace is marked before the rethrow, which leaves the function.
        trace.Fail();
        exc::RethrowWithTrace("Failed to load BAT table for vhd '%1'.", file->ToString(), e);
    }
}

void CBatTab::Save(const filesys::filesys_object_ptr_t& file, uint64_t offset) const {
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Saving BAT for extent '%1'. Offset: '%2'. Records number: '%3'.",
                                         file->ToString(), offset, m_entries.size()));
    try {
        const uint64_t bytes = static_cast<uint64_t>(m_entries.size()) * 4;
        // The file image is built in a separate buffer, so the entries stay in host order and the
        // table remains usable after saving.
        std::vector<uint8_t> image(GetSizeOnDisk(), 0);
        for (size_t i = 0; i < m_entries.size(); ++i)
            util::WriteBigEndian32(image.data() + i * 4, m_entries[i]);
        // The entries and their padding go out together; a short piece fails naming the count.
        for (uint64_t done = 0; done < image.size();) {
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kBatChunkBytes, image.size() - done));
            // Pieces already written stay in the file when a later one fails, so after an
            // exception the table on disk may be part new and part old.
            const uint32_t written = file->DoWrite(offset + done, image.data() + done, piece);
            if (written != piece)
                throw exc::runtime_exc_t("Written only '%1' bytes instead of '%2'.", done + written,
                                         done < bytes ? bytes : image.size());
            done += piece;
        }
        trace.Ok();
    } catch (const std::exception& e) {
        trace.Fail();
        exc::RethrowWithTrace("Failed to save BAT table of VHD '%1'", file->ToString(), e);
    }
}

}  // namespace disklib::vhd::dyn
