#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>

#include "core/exc/exc_base.h"
#include "core/guid/guid.h"
#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/detail/vhdx_guid.h"

namespace disklib::vhdx::region {

// The current VHDX header, kept twice in the file (64 KiB slots at 64 KiB and 128 KiB). Decides at
// open which copy is current, stores both copies on every update (the non-current copy first, each
// flushed before the next is written, so one good copy is always on disk), and renews the write
// GUIDs once per open. Shared by the disk object, the log and the log partition, which serialise
// their calls; no lock of its own.
class CVhdxHeader {
public:
    static constexpr uint32_t kHeaderSize = 4096;
    static constexpr uint64_t kSlotSize = 65536;
    static constexpr uint64_t kCopy1Offset = 65536;
    static constexpr uint64_t kCopy2Offset = 131072;

    // A copy with a bad checksum or signature.
    class CVhdxInvalidHeaderExc : public exc::exc_base_t {
    public:
        explicit CVhdxInvalidHeaderExc(const std::string& reason);
    };

    using copy_queue_t = std::deque<base::partition_ptr_t>;

    CVhdxHeader(const uint8_t* image, copy_queue_t copies);
    virtual ~CVhdxHeader() = default;

    // The current copy of the file spanned by the partition; stored again at once unless readOnly.
    static boost::shared_ptr<CVhdxHeader> Load(const base::partition_ptr_t& file, bool readOnly);
    // The header of a new file, stored to both copies. A non-null base gives write GUIDs equal to it
    // but for their last byte, 0x01 (data) and 0x02 (file).
    static boost::shared_ptr<CVhdxHeader> Format(const base::partition_ptr_t& file, const guid::guid_t& base,
                                                 uint64_t logOffset);

    uint64_t GetSequenceNumber() const;
    void SetSequenceNumber(uint64_t value);
    vhdx_guid_t GetFileWriteGuid() const;
    void SetFileWriteGuid(const vhdx_guid_t& value);
    vhdx_guid_t GetDataWriteGuid() const;
    void SetDataWriteGuid(const vhdx_guid_t& value);
    vhdx_guid_t GetLogGuid() const;
    bool IsLogGuidNull() const;
    uint16_t GetLogVersion() const;
    void SetLogVersion(uint16_t value);
    uint16_t GetVersion() const;
    void SetVersion(uint16_t value);
    uint32_t GetLogLength() const;
    void SetLogLength(uint32_t value);
    uint64_t GetLogOffset() const;
    void SetLogOffset(uint64_t value);
    void SetSignature();
    void UpdateChecksum();
    const uint8_t* GetImage() const { return m_image; }

    void Store();
    // Stores both copies with the new log GUID; when the store fails the header keeps its old one.
    void SetLogGuid(const vhdx_guid_t& value);
    void ClearLogGuid();
    void RenewFileWriteGuid();
    void RenewDataWriteGuid();
    void PreserveDataWriteGuid() { m_dataWriteGuidRenewed = true; }

    // The checks of a loaded copy: checksum and signature (CVhdxInvalidHeaderExc), version, log
    // version, and the log area's place (1 MiB units, inside fileSize).
    void Validate(uint64_t fileSize) const;

private:
    static copy_queue_t MakeCopyPartitions(const base::partition_ptr_t& file);
    static base::partition_ptr_t NextCopy(copy_queue_t& queue);
    static boost::shared_ptr<CVhdxHeader> LoadCopy(const base::partition_ptr_t& copy,
                                                   const copy_queue_t& queue, uint64_t copyOffset,
                                                   uint64_t fileSize);
    uint32_t ComputeChecksum() const;

    uint8_t m_image[kHeaderSize];
    bool m_fileWriteGuidRenewed = false;
    bool m_dataWriteGuidRenewed = false;
    copy_queue_t m_copies;
    // This object has written every copy's whole slot: the bytes past the image are zeros there.
    bool m_slotsCleared = false;
};

}  // namespace disklib::vhdx::region
