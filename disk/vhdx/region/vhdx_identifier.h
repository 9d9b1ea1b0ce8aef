#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/vhdx/base/vhdx_partition.h"

namespace disklib::vhdx::region {

// The file type identifier in the first 64 KiB of a VHDX file: the signature "vhdxfile" and the
// creator text (up to 256 UTF-16LE units). Kept by the disk object; one thread at a time.
class CVhdxIdentifier {
public:
    static constexpr uint32_t kImageSize = 520;

    CVhdxIdentifier();
    virtual ~CVhdxIdentifier() = default;

    // Reads and checks the identifier of the partition that spans the whole file.
    static boost::shared_ptr<CVhdxIdentifier> Open(const base::partition_ptr_t& partition);
    // A new identifier with the creator "Orsel Tarn", written at once.
    static boost::shared_ptr<CVhdxIdentifier> Create(const base::partition_ptr_t& partition);

    void read(base::IVhdxPartition& partition);
    // The whole 64 KiB slot: the image, then zeros. No flush.
    void Write(base::IVhdxPartition& partition) const;

    // UTF-8; a surrogate pair is one character, a lone surrogate reads as U+FFFD.
    std::string GetCreator() const;
    // Stores at most 256 UTF-16 units, characters above U+FFFF as surrogate pairs (a pair that
    // would not fit whole is dropped); invalid UTF-8 fails.
    void SetCreator(const std::string& creator);
    // Units before the first zero unit, at most 256.
    uint32_t GetCreatorLength() const;
    static uint64_t GetSize() { return 65536; }

private:
    uint16_t Unit(uint32_t index) const;

    uint8_t m_image[kImageSize];
};

}  // namespace disklib::vhdx::region
