/*
 * Builds whole-file transfers on the Read, Write and GetSize of IIoFile, moving the data in small
 * pieces. ReadAllToString sizes the string and leaves the reading to ReadAll, so a failure there
 * collects the context of both.
 */
#include "posix/files/io_file.h"

#include <algorithm>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace {
constexpr size_t kPieceSize = 1024;
}

void IIoFile::WriteAll(const std::string& data) {
    try {
        for (size_t done = 0; done < data.size();) {
            // 2500 bytes go out as 1024, 1024 and 452; empty data causes no Write at all.
            const size_t piece = std::min(kPieceSize, data.size() - done);
            Write(piece, data.data() + done);
            // Advances by the full piece, so Write has to take all of it or throw.
            done += piece;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to write all file.", std::string("IIoFile"), e);
    }
}

size_t IIoFile::ReadAll(void* buf, size_t bufSize, bool zeroFill) {
    size_t total = 0;
    try {
        const uint64_t fileSize = GetSize();
        if (bufSize < fileSize)
            throw exc::runtime_exc_t("Size of buffer [%1] less than file size [%2]", uint64_t{bufSize},
                                     fileSize);
        // Read into a local piece first, so that a file that grew after GetSize is noticed before
        // anything passes the end of buf.
        char piece[kPieceSize];
        for (;;) {
            const size_t count = Read(piece, sizeof piece);
            if (count == 0) break;
            // total never exceeds bufSize, so the subtraction cannot wrap. With 1500 bytes of
            // buffer and 1024 read, a piece of 600 exceeds the remaining 476 and throws.
            if (count > bufSize - total)
                throw exc::runtime_exc_t("The size of the data read [%1] has exceeded the buffer size [%2]",
                                         uint64_t{total + count}, uint64_t{bufSize});
            std::memcpy(static_cast<char*>(buf) + total, piece, count);
            total += count;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to read all file into buffer.", std::string("IIoFile"), e);
    }
    if (zeroFill && total < bufSize) std::memset(static_cast<char*>(buf) + total, 0, bufSize - total);
    return total;
}

void IIoFile::ReadAllToString(std::string& out) {
    try {
        out.clear();
        // resize fills the string with zero bytes, so ReadAll is not asked to fill the tail.
        out.resize(GetSize());
        ReadAll(out.data(), out.size(), false);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to read all file into string.", std::string("IIoFile"), e);
    }
}
