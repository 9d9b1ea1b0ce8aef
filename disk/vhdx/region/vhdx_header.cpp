#include "disk/vhdx/region/vhdx_header.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/detail/crc32c.h"
#include "logging/log_section.h"

namespace disklib::vhdx::region {
namespace {

constexpr uint32_t kHeadSignatureField = 0;
constexpr uint32_t kHeadChecksumField = 4;
constexpr uint32_t kSequenceNumberField = 8;
constexpr uint32_t kFileWriteGuidField = 16;
constexpr uint32_t kDataWriteGuidField = 32;
constexpr uint32_t kLogGuidField = 48;
constexpr uint32_t kLogVersionField = 64;
constexpr uint32_t kVersionField = 66;
constexpr uint32_t kLogLengthField = 68;
constexpr uint32_t kLogOffsetField = 72;
constexpr char kHeadSignature[4] = {'h', 'e', 'a', 'd'};
constexpr uint64_t kLogUnit = 1048576;

}  // namespace

CVhdxHeader::CVhdxInvalidHeaderExc::CVhdxInvalidHeaderExc(const std::string& reason)
    : exc::exc_base_t(reason) {
    AddMessage("VHDX header is corrupt.");
}

CVhdxHeader::CVhdxHeader(const uint8_t* image, copy_queue_t copies) : m_copies(std::move(copies)) {
    std::memcpy(m_image, image, kHeaderSize);
}

CVhdxHeader::copy_queue_t CVhdxHeader::MakeCopyPartitions(const base::partition_ptr_t& file) {
    return {boost::make_shared<base::CVhdxBufferPartition>(file, kCopy1Offset, kSlotSize),
            boost::make_shared<base::CVhdxBufferPartition>(file, kCopy2Offset, kSlotSize)};
}

base::partition_ptr_t CVhdxHeader::NextCopy(copy_queue_t& queue) {
    base::partition_ptr_t front = queue.front();
    queue.pop_front();
    queue.push_back(front);
    return front;
}

boost::shared_ptr<CVhdxHeader> CVhdxHeader::Load(const base::partition_ptr_t& file, bool readOnly) {
    try {
        copy_queue_t queue = MakeCopyPartitions(file);
        const uint64_t fileSize = file->GetSize();
        std::vector<boost::shared_ptr<CVhdxHeader>> loaded;
        const uint64_t copyOffsets[2] = {kCopy1Offset, kCopy2Offset};
        for (size_t i = 0; i < 2; ++i) {
            base::partition_ptr_t copy = NextCopy(queue);
            if (auto header = LoadCopy(copy, queue, copyOffsets[i], fileSize)) loaded.push_back(header);
        }
        if (loaded.empty()) throw exc::runtime_exc_t("All instances of VHDX header are not valid.");
        std::stable_sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) {
            return a->GetSequenceNumber() < b->GetSequenceNumber();
        });
        boost::shared_ptr<CVhdxHeader> current = loaded.back();
        if (!readOnly) current->Store();
        return current;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX header.", e);
    }
}

boost::shared_ptr<CVhdxHeader> CVhdxHeader::LoadCopy(const base::partition_ptr_t& copy,
                                                     const copy_queue_t& queue, uint64_t copyOffset,
                                                     uint64_t fileSize) {
    try {
        uint8_t image[kHeaderSize];
        copy->Read(0, image, kHeaderSize);
        auto header = boost::make_shared<CVhdxHeader>(image, queue);
        header->Validate(fileSize);
        return header;
    } catch (const CVhdxInvalidHeaderExc& e) {
        logging::dsk_section.ErrorFmt("Failed to load VHDX header at offset [%1].", copyOffset, e);
        return {};
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX header at offset [%1].", copyOffset, e);
    }
}

uint32_t CVhdxHeader::ComputeChecksum() const {
    uint8_t copy[kHeaderSize];
    std::memcpy(copy, m_image, kHeaderSize);
    util::WriteLittleEndian32(copy + kHeadChecksumField, 0);
    return detail::Crc32c(copy, kHeaderSize);
}

void CVhdxHeader::Validate(uint64_t fileSize) const {
    if (ComputeChecksum() != util::ReadLittleEndian32(m_image + kHeadChecksumField))
        throw CVhdxInvalidHeaderExc("Bad CRC.");
    if (std::memcmp(m_image + kHeadSignatureField, kHeadSignature, 4) != 0)
        throw CVhdxInvalidHeaderExc("Invalid header signature.");
    if (GetVersion() != 1) throw exc::runtime_exc_t("VHDX version [%1] is not supported.", GetVersion());
    if (GetLogVersion() != 0 && !IsLogGuidNull())
        throw exc::runtime_exc_t("VHDX log version [%1] is not supported.", GetLogVersion());
    // The log area is read, replayed and written at these values: refuse any that would put it
    // over the identifier and headers, off the 1 MiB grid, or past the end of the file.
    const uint64_t logOffset = GetLogOffset();
    const uint64_t logLength = GetLogLength();
    if (logLength == 0 || logLength % kLogUnit != 0 || logOffset < kLogUnit || logOffset % kLogUnit != 0 ||
        logOffset > fileSize || logLength > fileSize - logOffset)
        throw exc::runtime_exc_t(
            "VHDX log offset [%1] and length [%2] do not describe a log area inside the file.", logOffset,
            logLength);
}

void CVhdxHeader::Store() {
    try {
        for (size_t i = 0, n = m_copies.size(); i < n; ++i) {
            base::partition_ptr_t copy = NextCopy(m_copies);
            SetSequenceNumber(GetSequenceNumber() + 1);
            UpdateChecksum();
            // The first store writes each copy's whole slot, the rest of it zeros; after that the
            // rest is known to be zeros and only the image is written again.
            if (!m_slotsCleared) {
                std::vector<uint8_t> slot(kSlotSize, 0);
                std::memcpy(slot.data(), m_image, kHeaderSize);
                copy->Write(0, slot.data(), static_cast<uint32_t>(kSlotSize));
            } else {
                copy->Write(0, m_image, kHeaderSize);
            }
            // Durable before the other copy is touched: a crash tears one copy at most.
            copy->Flush();
        }
        // Every store visits every copy, so all slots are whole now (and stay unknown when one failed).
        m_slotsCleared = true;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to store VHDX header.", e);
    }
}

boost::shared_ptr<CVhdxHeader> CVhdxHeader::Format(const base::partition_ptr_t& file,
                                                   const guid::guid_t& base, uint64_t logOffset) {
    try {
        const uint8_t zeros[kHeaderSize] = {};
        auto header = boost::make_shared<CVhdxHeader>(zeros, MakeCopyPartitions(file));
        header->SetSequenceNumber(0);
        header->SetLogOffset(logOffset);
        header->SetSignature();
        header->SetLogLength(1048576);
        header->SetVersion(1);
        header->SetLogVersion(0);
        if (base.IsNull()) {
            header->SetDataWriteGuid(vhdx_guid_t::Create());
            header->SetFileWriteGuid(vhdx_guid_t::Create());
        } else {
            std::string text = base.ToUnbracedString();
            text.resize(text.size() - 2);
            header->SetDataWriteGuid(vhdx_guid_t(guid::guid_t::Parse(text + "01")));
            header->SetFileWriteGuid(vhdx_guid_t(guid::guid_t::Parse(text + "02")));
        }
        header->Store();
        return header;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to format new VHDX header.", e);
    }
}

uint64_t CVhdxHeader::GetSequenceNumber() const {
    return util::ReadLittleEndian64(m_image + kSequenceNumberField);
}
void CVhdxHeader::SetSequenceNumber(uint64_t value) {
    util::WriteLittleEndian64(m_image + kSequenceNumberField, value);
}
vhdx_guid_t CVhdxHeader::GetFileWriteGuid() const {
    return vhdx_guid_t::FromBytes(m_image + kFileWriteGuidField);
}
void CVhdxHeader::SetFileWriteGuid(const vhdx_guid_t& value) {
    value.CopyTo(m_image + kFileWriteGuidField);
}
vhdx_guid_t CVhdxHeader::GetDataWriteGuid() const {
    return vhdx_guid_t::FromBytes(m_image + kDataWriteGuidField);
}
void CVhdxHeader::SetDataWriteGuid(const vhdx_guid_t& value) {
    value.CopyTo(m_image + kDataWriteGuidField);
}
vhdx_guid_t CVhdxHeader::GetLogGuid() const {
    return vhdx_guid_t::FromBytes(m_image + kLogGuidField);
}
bool CVhdxHeader::IsLogGuidNull() const {
    return GetLogGuid().IsNull();
}
uint16_t CVhdxHeader::GetLogVersion() const {
    return util::ReadLittleEndian16(m_image + kLogVersionField);
}
void CVhdxHeader::SetLogVersion(uint16_t value) {
    util::WriteLittleEndian16(m_image + kLogVersionField, value);
}
uint16_t CVhdxHeader::GetVersion() const {
    return util::ReadLittleEndian16(m_image + kVersionField);
}
void CVhdxHeader::SetVersion(uint16_t value) {
    util::WriteLittleEndian16(m_image + kVersionField, value);
}
uint32_t CVhdxHeader::GetLogLength() const {
    return util::ReadLittleEndian32(m_image + kLogLengthField);
}
void CVhdxHeader::SetLogLength(uint32_t value) {
    util::WriteLittleEndian32(m_image + kLogLengthField, value);
}
uint64_t CVhdxHeader::GetLogOffset() const {
    return util::ReadLittleEndian64(m_image + kLogOffsetField);
}
void CVhdxHeader::SetLogOffset(uint64_t value) {
    util::WriteLittleEndian64(m_image + kLogOffsetField, value);
}
void CVhdxHeader::SetSignature() {
    std::memcpy(m_image + kHeadSignatureField, kHeadSignature, 4);
}

void CVhdxHeader::UpdateChecksum() {
    util::WriteLittleEndian32(m_image + kHeadChecksumField, 0);
    util::WriteLittleEndian32(m_image + kHeadChecksumField, detail::Crc32c(m_image, kHeaderSize));
}

void CVhdxHeader::SetLogGuid(const vhdx_guid_t& value) {
    const vhdx_guid_t previous = GetLogGuid();
    value.CopyTo(m_image + kLogGuidField);
    try {
        Store();
    } catch (...) {
        // The copies in the file may not name the new GUID: the next attempt must store it again,
        // and entries must not be applied in place while the headers may still name none.
        previous.CopyTo(m_image + kLogGuidField);
        throw;
    }
}

void CVhdxHeader::ClearLogGuid() {
    SetLogGuid(vhdx_guid_t());
}

void CVhdxHeader::RenewFileWriteGuid() {
    if (m_fileWriteGuidRenewed) return;
    SetFileWriteGuid(vhdx_guid_t::Create());
    m_fileWriteGuidRenewed = true;
    Store();
}

void CVhdxHeader::RenewDataWriteGuid() {
    if (m_dataWriteGuidRenewed) return;
    SetDataWriteGuid(vhdx_guid_t::Create());
    Store();
    // Only a stored GUID counts as renewed: after a failed store the next write tries again, so a
    // change never goes out under the GUID readers of an older copy still know.
    m_dataWriteGuidRenewed = true;
}

}  // namespace disklib::vhdx::region
