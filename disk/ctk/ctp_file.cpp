/*
 * Opens CTP files and reads 16-bit index records from them. OpenCtpFile reads the 512-byte header
 * in one go, checks it, and only then builds a CCtpFileRw that shares the file and the header. The
 * header getters decode their fields from the stored bytes, while ReadIndexRecords goes back to
 * the file. Opening and record reads both wrap a failure with their own context, so the caller
 * sees the cause together with the file it concerns.
 */
#include "disk/ctk/ctp_file.h"

#include <bit>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::ctk::detail {

namespace {

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The eight bytes must lie inside the header, so offset may be at most 504; the getters pass fixed
// offsets.
uint64_t ctp_info_t::U64At(size_t offset) const {
    return util::ReadLittleEndian64(bytes.data() + offset);
}

guid::guid_t ctp_info_t::GetGeneration() const {
    // The driver keeps the GUID in the order of its text form, not in the Microsoft layout.
    guid::guid_t::bytes_t textOrder{};
    std::memcpy(textOrder.data(), bytes.data() + 40, textOrder.size());
    return guid::guid_t(textOrder);
}

uint64_t CCtpFileRw::GetIndexAreaSize() const {
    // The comparison keeps the unsigned subtraction from wrapping: a file of 519 bytes gives 7,
    // one of 512 or fewer gives 0.
    const uint64_t size = m_file->GetSize();
    return size > ctp_info_t::kSize ? size - ctp_info_t::kSize : 0;
}

uint64_t CCtpFileRw::ReadIndexRecords(uint64_t first, uint16_t* records, uint64_t count) {
    try {
        constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // A position the file cannot have lies beyond its end: no records there.
        if (first > (kMaxOffset - ctp_info_t::kSize) / 2) return 0;
        // Keeps count * 2 within size_t for the read below. Thrown inside the try, this refusal
        // also gets the block range and the path added.
        if (count > std::numeric_limits<size_t>::max() / 2)
            throw exc::runtime_exc_t("Cannot read %1 index records in one piece.", count);
        // With first at most (2^63 - 1 - 512) / 2, neither the doubling nor the added header size
        // can overflow.
        m_file->SetPosition(static_cast<int64_t>(ctp_info_t::kSize + first * 2));
        const size_t read = m_file->Read(records, static_cast<size_t>(count * 2));
        // A trailing odd byte is dropped: 7 bytes read make 3 records.
        const uint64_t got = read / 2;
        // The records are little-endian on disk.
        if constexpr (std::endian::native == std::endian::big) {
            for (uint64_t i = 0; i < got; ++i)
                records[i] = util::ReadLittleEndian16(reinterpret_cast<const uint8_t*>(records + i));
        }
        return got;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(FormatMessage("Failed to retrieve CTP index for blocks from '%1' to '%2'. "
                                            "Block size: '%3'. CTP file: '%4'.",
                                            first, first + count, m_info->GetBlockSize(), m_file->GetPath()),
                              e);
    }
}

CCtpFileRw::ptr_t OpenCtpFile(const std::string& path, bool readOnly) {
    logging::trace_t trace(logging::dsk_section, FormatMessage("Opening CTP file '%1'. Is read-only: '%2'.",
                                                               path, BoolText(readOnly)));
    try {
        const posix::posix_file_ptr_t file = readOnly ? posix::posix_file_t::OpenFile4Read(path)
                                                      : posix::posix_file_t::OpenFile4ReadWrite(path);
        auto info = boost::make_shared<ctp_info_t>();
        const size_t read = file->Read(info->bytes.data(), info->bytes.size());
        // This check has to precede the field checks: bytes that were not read are still zero from
        // the initializer and would be taken for header content.
        if (read != ctp_info_t::kSize)
            throw exc::runtime_exc_t("Failed to load CTP header. Only '%1' bytes were read instead of '%2'.",
                                     read, ctp_info_t::kSize);
        // The signature is compared before the version, so a file with both wrong is reported by
        // its signature.
        if (info->GetSignature() != ctp_info_t::kSignature)
            throw exc::runtime_exc_t("Invalid signature of the CTP header: '%1'.", info->GetSignature());
        if (info->GetVersion() != ctp_info_t::kVersion)
            throw exc::runtime_exc_t("Unexpected version of the CTP file: '%1'", info->GetVersion());
        auto ctp = boost::make_shared<CCtpFileRw>(file, info);
        // Done is reached only when every check has passed; a refusal leaves through the catch
        // without it.
        trace.Done(
            FormatMessage("Size of the CTP file: '%1'. Size of the tracked file: '%2'. CTP block size: '%3'.",
                          ctp->GetIndexAreaSize(), info->GetTrackedFileSize(), info->GetBlockSize()));
        return ctp;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            FormatMessage("Failed to open CTP file '%1'. Read-only mode: '%2'.", path, BoolText(readOnly)),
            e);
    }
}

}  // namespace disklib::ctk::detail
