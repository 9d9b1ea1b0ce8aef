/*
 * Fills ranges with zeros by writing one zero buffer repeatedly in bounded pieces, to a partition
 * or to a file object. The writer class keeps a heap buffer between calls, while the free
 * functions put a smaller one on the stack for each call; both share the same splitting loop. A
 * separate helper tests whether a buffer holds only zeros.
 */
#include "disk/vhdx/base/zero_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::base {
namespace {

constexpr uint64_t kZeroWriterPiece = 1048576;
constexpr uint64_t kStackZeroPiece = 65536;

// The zero buffer must hold at least `piece` bytes, as each write reads up to that many from its
// start. With 65536-byte pieces, 150000 bytes go out as 65536, 65536 and 18928; a length of 0
// writes nothing.
template <class WritePiece>
void WriteZeroPieces(uint64_t offset, uint64_t length, const uint8_t* zeros, uint64_t piece,
                     WritePiece&& write) {
    while (length > 0) {
        const auto n = static_cast<uint32_t>(std::min(length, piece));
        write(offset, zeros, n);
        offset += n;
        length -= n;
    }
}

}  // namespace

CVhdxZeroWriter::CVhdxZeroWriter(boost::shared_ptr<IVhdxPartition> partition)
    : m_partition(std::move(partition)) {
    if (!m_partition) throw exc::runtime_exc_t("VHDX partition object is null.");
    m_zeros.assign(kZeroWriterPiece, 0);
}

CVhdxZeroWriter::CVhdxZeroWriter(filesys::filesys_object_ptr_t file) : m_file(std::move(file)) {
    if (!m_file) throw exc::runtime_exc_t("Stream object is null.");
    m_zeros.assign(kZeroWriterPiece, 0);
}

void CVhdxZeroWriter::Write(uint64_t offset, uint64_t length) {
    WriteZeroPieces(offset, length, m_zeros.data(), kZeroWriterPiece,
                    [this](uint64_t at, const uint8_t* z, uint32_t n) {
                        // Each constructor sets one target and rejects null, so an empty partition
                        // means that the file is set.
                        if (m_partition)
                            m_partition->Write(at, z, n);
                        else
                            m_file->WriteAt(at, z, n);
                    });
}

void WriteZeroes(IVhdxPartition& partition, uint64_t offset, uint64_t length) {
    const std::array<uint8_t, kStackZeroPiece> zeros{};
    WriteZeroPieces(offset, length, zeros.data(), kStackZeroPiece,
                    [&](uint64_t at, const uint8_t* z, uint32_t n) { partition.Write(at, z, n); });
}

void WriteZeroes(filesys::filesys_object_i& file, uint64_t offset, uint64_t length) {
    const std::array<uint8_t, kStackZeroPiece> zeros{};
    WriteZeroPieces(offset, length, zeros.data(), kStackZeroPiece,
                    [&](uint64_t at, const uint8_t* z, uint32_t n) { file.WriteAt(at, z, n); });
}

bool IsZeroBuffer(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        // Copying the word out avoids a misaligned read, since the buffer may start at any
        // address.
        std::memcpy(&word, bytes + i, 8);
        if (word != 0) return false;
    }
    // At most 7 bytes are left for this loop.
    for (; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace disklib::vhdx::base
