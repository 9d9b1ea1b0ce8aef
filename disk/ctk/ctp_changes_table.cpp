#include "disk/ctk/ctp_changes_table.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <limits>
#include <map>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/range_set.h"
#include "disk/ctk/block_offset.h"
#include "disk/ctk/ctp_file.h"
#include "disk/ctk/params/hv_params.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::ctk::detail {

namespace {

// Records are read in runs of this many into one buffer.
constexpr uint64_t kRecordsPerRead = 32768;
// The header sizes the matrix, one bit per block: a file from outside must not make us allocate
// more than 512 MiB for it.
constexpr uint64_t kMaxMatrixBlocks = uint64_t{1} << 32;
// The multiplexor's kind for asynchronous notifications.
constexpr int kAsyncNotification = 2;

// Every block of a matrix must end at a 64-bit offset: its ranges are block numbers times the block
// size, and a product that wrapped would report a changed block as an empty range.
void CheckMatrixBlocks(const std::string& path, uint64_t blocks, uint64_t blockSize) {
    if (blocks > kMaxMatrixBlocks)
        throw exc::runtime_exc_t(
            "The CTP file '%1' describes %2 blocks of %3 bytes, more than the %4 blocks a change matrix may "
            "hold.",
            path, blocks, blockSize, kMaxMatrixBlocks);
    if (blocks > std::numeric_limits<uint64_t>::max() / blockSize)
        throw exc::runtime_exc_t(
            "The CTP file '%1' describes %2 blocks of %3 bytes, which end beyond the largest offset.", path,
            blocks, blockSize);
}

// An all-clear matrix of the tracked file's size in the file's blocks.
cnt::CBlocksBitMask::ptr_t MakeMatrix(const std::string& path, const ctp_info_t& info) {
    const uint64_t blockSize = info.GetBlockSize();
    if (blockSize == 0) throw exc::runtime_exc_t("The CTP file '%1' gives a block size of 0.", path);
    CheckMatrixBlocks(path, cnt::CBlocksBitMask::DivCeil(info.GetTrackedFileSize(), blockSize), blockSize);
    return boost::make_shared<cnt::CBlocksBitMask>(info.GetTrackedFileSize(), blockSize, false);
}

// Sets the bits of the records at or above the index, for records [first, first + count). Whole bytes
// of the matrix at a time where the run starts on one (every run but a caller's odd one does): bits
// are only ever added, so files combine by union.
void MarkChangedRecords(cnt::CBlocksBitMask& matrix, uint64_t first, const uint16_t* records, uint64_t count,
                        uint16_t initialIndex) {
    uint64_t i = 0;
    if (first % 8 == 0) {
        unsigned char* bytes = matrix.GetData() + first / 8;
        for (; i + 8 <= count; i += 8) {
            unsigned bits = 0;
            for (unsigned k = 0; k < 8; ++k)
                bits |= static_cast<unsigned>(records[i + k] >= initialIndex) << k;
            bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] | bits);
        }
    }
    for (; i < count; ++i)
        if (records[i] >= initialIndex) matrix.SetBit(first + i, true);
}

std::string LoadingText(const SCtpFileRef& ref) {
    return FormatMessage("Loading CTP table from file '%1'. Initial index: '%2'. Generation: '%3'.", ref.path,
                         ref.initialIndex, ref.generation.ToString());
}

// Sets the bit of every block whose record in the file is at or above the initial index; grows the
// matrix when the file has more records than it has blocks.
void ApplyCtpFile(cnt::CBlocksBitMask& matrix, const SCtpFileRef& ref) {
    try {
        const CCtpFileRw::ptr_t file = OpenCtpFile(ref.path, true);
        const uint64_t blockSize = file->GetInfo().GetBlockSize();
        if (matrix.GetBlockSize() != blockSize)
            throw exc::runtime_exc_t(
                "Failed to modify bitmask. Different block size. CTP File: [%1]. Block size: [%2]", ref.path,
                blockSize);
        const uint64_t indexAreaSize = file->GetIndexAreaSize();
        const uint64_t records = indexAreaSize / 2;
        if (records > matrix.GetBlocksCount()) {
            CheckMatrixBlocks(ref.path, records, blockSize);
            logging::dsk_section.Message(FormatMessage("Resizing CTP matrix. Old size: '%1'. New size: '%2'.",
                                                       matrix.GetTotalSize(), indexAreaSize));
            matrix.Resize(records * blockSize, false);
        }
        std::vector<uint16_t> buffer(kRecordsPerRead, 0);
        for (uint64_t first = 0; first < records; first += kRecordsPerRead) {
            const uint64_t end = std::min(records, first + kRecordsPerRead);
            const uint64_t read = file->ReadIndexRecords(first, buffer.data(), end - first);
            if (read < end - first)
                throw exc::runtime_exc_t(
                    "Failed to retrieve CTP index for blocks from '%1' to '%2'. Only '%3' index records were "
                    "read.",
                    first, end, read);
            MarkChangedRecords(matrix, first, buffer.data(), read, ref.initialIndex);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            FormatMessage("Failed to initialize CTP change matrix for CTP file '%1'. Initial index: '%2'.",
                          ref.path, ref.initialIndex),
            e);
    }
}

}  // namespace

bool CCtpChangesTable::IsBlockChanged(uint64_t block) const {
    return block >= m_matrix->GetBlocksCount() || m_matrix->TestBit(block);
}

void CCtpChangesTable::EnumChangedAreas(uint64_t diskOffset, uint64_t fileOffset, uint64_t size,
                                        CBlocksBitMaskRangeMarker::ptr_t* marker) const {
    try {
        if (marker == nullptr || !*marker) throw exc::runtime_exc_t("No range marker was given.");
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        if (size > kMax - fileOffset || size > kMax - diskOffset)
            throw exc::runtime_exc_t("The area of %1 bytes ends beyond the largest offset.", size);
        const uint64_t blockSize = m_matrix->GetBlockSize();
        const uint64_t fileEnd = fileOffset + size;
        const uint64_t last = cnt::CBlocksBitMask::DivCeil(fileEnd, blockSize);
        uint64_t i = fileOffset / blockSize;
        while (i < last) {
            uint64_t next = i + 1;
            if (IsBlockChanged(i)) {
                // i < last, so the block starts before fileEnd; its end is clipped there before it is
                // summed, so that a last block reaching past the largest offset does not wrap.
                const uint64_t blockStart = i * blockSize;
                const uint64_t start = std::max(blockStart, fileOffset);
                const uint64_t end = blockStart + std::min(blockSize, fileEnd - blockStart);
                if (end - start > blockSize)
                    throw exc::runtime_exc_t(
                        "Size of the changed area exceeds the size of the CTK block: '%1'. CTK block size: "
                        "'%2'.",
                        end - start, blockSize);
                // The area maps to the disk by the shift diskOffset - fileOffset; both ends lie inside it.
                const uint64_t diskStart = start - fileOffset + diskOffset;
                const uint64_t diskEnd = end - fileOffset + diskOffset;
                uint64_t nextOffset = 0;
                (*marker)->MarkRange(diskStart, end - start, &nextOffset);
                if (nextOffset > diskEnd) {
                    const uint64_t j = AddOffsetsOrMax(nextOffset - diskOffset, fileOffset) / blockSize;
                    if (j > i) next = j;
                }
            } else {
                // Straight to the next changed block: the clear ones in between report nothing.
                next = std::min(m_matrix->FindNext(i, true), last);
            }
            i = next;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            FormatMessage("Failed to enumerate changed areas using CTP '%1'. Disk offset: '%2'. "
                          "Mapped file offset: '%3'. Area size: '%4'.",
                          m_path, diskOffset, fileOffset, size),
            e);
    }
}

bool CCtpChangesTable::EnumChangedAreasWrap(uint64_t diskOffset, uint64_t fileOffset, uint64_t size,
                                            CBlocksBitMaskRangeMarker::ptr_t marker) const {
    try {
        EnumChangedAreas(diskOffset, fileOffset, size, &marker);
        return true;
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
        return false;
    }
}

CCtpChangesTable::ptr_t LoadCtpChangesTable(const ctp_file_refs_t& files) {
    try {
        logging::trace_t trace(logging::dsk_section,
                               FormatMessage("Loading CTP line. Node count: '%1'.", files.size()));
        if (files.empty())
            throw exc::runtime_exc_t("Failed to create CTPDirtyMatrix. The list of CTP file is empty");
        cnt::CBlocksBitMask::ptr_t matrix;
        {
            const CCtpFileRw::ptr_t first = OpenCtpFile(files.front().path, true);
            matrix = MakeMatrix(files.front().path, first->GetInfo());
        }
        for (const SCtpFileRef& ref : files)
            ApplyCtpFile(*matrix, ref);
        auto table = boost::make_shared<CCtpChangesTable>(files.front().path, matrix);
        trace.Leave();
        return table;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(FormatMessage("Failed to initialize CTP Line. Node count: %1.", files.size()),
                              e);
    }
}

CCtpChangesTable::ptr_t LoadCtpChangesTable(const std::string& path, const guid::guid_t& generation,
                                            uint16_t initialIndex) {
    const SCtpFileRef ref{path, generation, initialIndex};
    try {
        logging::trace_t trace(logging::dsk_section, LoadingText(ref));
        cnt::CBlocksBitMask::ptr_t matrix;
        {
            const CCtpFileRw::ptr_t file = OpenCtpFile(path, true);
            matrix = MakeMatrix(path, file->GetInfo());
        }
        ApplyCtpFile(*matrix, ref);
        auto table = boost::make_shared<CCtpChangesTable>(path, matrix);
        trace.Leave();
        return table;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            FormatMessage("Failed to initialize CTP change matrix for CTP file '%1'. Initial index: '%2'.",
                          path, initialIndex),
            e);
    }
}

CCtpChangesTable::ptr_t TryLoadCtpChangesTable(const ctp_file_refs_t& files) {
    try {
        return LoadCtpChangesTable(files);
    } catch (const std::exception& e) {
        logging::dsk_section.Message(
            FormatMessage("Failed to load change block tracking files: %1", e.what()));
        return {};
    }
}

CCtpChangesTable::ptr_t TryLoadCtpChangesTable(const std::string& path, const guid::guid_t& generation,
                                               uint16_t initialIndex) {
    try {
        return LoadCtpChangesTable(path, generation, initialIndex);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
        return {};
    }
}

CCtpChangesTable::ptr_t TryLoadCtpChangesTableNotify(
    const ctp_file_refs_t& files, const boost::shared_ptr<io::CCoutMultiplexor>& multiplexor) {
    try {
        return LoadCtpChangesTable(files);
    } catch (const std::exception& e) {
        const std::string text = FormatMessage(
            "--ct:Unable to use changed block tracking. CTP changes table is not loaded. %1", e.what());
        try {
            if (multiplexor) multiplexor->WriteOutput(text, kAsyncNotification);
        } catch (const std::exception& writeFailure) {
            logging::dsk_section.Warning(writeFailure);
        }
        logging::dsk_section.Error(e);
        return {};
    }
}

int64_t GetLatestTrackedFileSize(const ctp_file_refs_t& files) {
    struct latest_t {
        int64_t revision;
        int64_t size;
    };
    std::map<guid::guid_t, latest_t> byGeneration;
    for (const SCtpFileRef& ref : files) {
        const CCtpFileRw::ptr_t file = OpenCtpFile(ref.path, true);
        const ctp_info_t& info = file->GetInfo();
        const latest_t header{info.GetRevision(), static_cast<int64_t>(info.GetTrackedFileSize())};
        const auto [it, added] = byGeneration.emplace(info.GetGeneration(), header);
        // On equal revisions the header met first stays.
        if (!added && header.revision > it->second.revision) it->second = header;
    }
    int64_t latest = 0;
    bool any = false;
    for (const auto& [generation, header] : byGeneration) {
        if (!any || header.size > latest) latest = header.size;
        any = true;
    }
    logging::dsk_section.Message(FormatMessage("Latest size of tracked file: %1 bytes", latest));
    return latest;
}

boost::shared_ptr<std::vector<util::rangeset_t>> ChangesTableToRanges(const CCtpChangesTable::ptr_t& table) {
    util::CRangeSet ranges;
    if (table) {
        const cnt::CBlocksBitMask& matrix = *table->GetMatrix();
        const uint64_t blockSize = matrix.GetBlockSize();
        const uint64_t count = matrix.GetBlocksCount();
        for (uint64_t a = matrix.FindNext(0, true); a < count;) {
            const uint64_t end = matrix.FindNextNot(a, true);
            // A matrix made by hand may end past the largest offset; its last range then stops there.
            ranges.Append(util::rangeset_t(BlockOffsetOrMax(a, blockSize), BlockOffsetOrMax(end, blockSize)));
            a = end < count ? matrix.FindNext(end, true) : count;
        }
        ranges.Normalize();
    }
    return boost::make_shared<std::vector<util::rangeset_t>>(ranges.GetRanges());
}

ctp_file_refs_t MakeCtpFileRefs(const spec::CVhdFileCtkParams& params) {
    ctp_file_refs_t refs;
    for (const auto& file : params.GetCtpFiles()) {
        if (!file) continue;
        refs.push_back(
            {file->GetFile(), guid::guid_t::Parse(file->GetGenerationId()), file->GetCurrentChangesIndex()});
    }
    return refs;
}

}  // namespace disklib::ctk::detail
