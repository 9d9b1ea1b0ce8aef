/*
 * Serves byte-exact reads and writes over a file opened for direct I/O, which takes only whole
 * alignment units at aligned addresses. A request that already fits goes straight to the file;
 * others are widened to whole units through a bounce buffer, and a write first reads the partial
 * units it patches. Reads use bounce buffers of their own, while writes share one buffer under a
 * lock. An asynchronous read runs as a chain in which the end of one chunk starts the next. The
 * browser at the end opens such objects under a root folder.
 */
#include "fs/filesys/host_file_aligned.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/filesys/host_file_object.h"
#include "io/direct/direct_io_alignment.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"

namespace filesys {

namespace {

// The unit that direct I/O on the file needs; 1 where the file system refused direct I/O.
uint32_t AlignmentOf(const std::string& path, const posix::posix_file_ptr_t& file) {
    // With a unit of 1 IsAligned holds for every request and RoundUp changes nothing, so all
    // transfers take the direct path.
    return file->IsDirectIo() ? io::FindDirectIoAlignment(path, file) : 1;
}

}  // namespace

host_file_object_aligned_t::host_file_object_aligned_t(const std::wstring& path, bool readOnly, bool async,
                                                       posix::posix_file_ptr_t file)
    : m_path(path), m_readOnly(readOnly), m_async(async) {
    Open(std::move(file));
}

host_file_object_aligned_t::~host_file_object_aligned_t() {
    // DoClose logs a failed close instead of throwing it, which matters in a destructor.
    DoClose();
}

void host_file_object_aligned_t::Open(posix::posix_file_ptr_t file) {
    const util::str_t name(m_path);
    if (!file)
        file = m_readOnly ? posix::posix_file_t::OpenFile4ReadDirect(name, false, m_async)
                          : posix::posix_file_t::OpenFile4ReadWriteDirect(name, m_async);
    const uint32_t alignment = AlignmentOf(name.GetUtf8String(), file);
    // The start may slide forward by up to a unit less one byte; the extra two units leave
    // kBufferSize and more behind it.
    m_block = std::make_unique<char[]>(kBufferSize + 2 * static_cast<size_t>(alignment));
    const auto address = reinterpret_cast<uintptr_t>(m_block.get());
    // The outer remainder keeps an already aligned address where it is. With a unit of 4096 and an
    // address 16 bytes past a boundary, the start moves 4080 bytes.
    m_buffer = m_block.get() + (alignment - address % alignment) % alignment;
    m_alignment = alignment;
    m_file = std::move(file);
    // ToString takes the name from this path, so it is set before the log line below.
    SetPath(m_path);
    logging::cli_section.Message(FormatMessage("File '%1' opened (host_file_obj_aligned_t: alignment = %2).",
                                               ToString(), m_alignment));
}

// Gives the open file or fails naming the operation. The reference is to m_file itself, so it
// becomes empty when DoClose resets the member.
const posix::posix_file_ptr_t& host_file_object_aligned_t::File(const char* operation) const {
    if (!m_file)
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to perform %1 operation: File '%2' already closed (host_file_obj_aligned_t).",
            std::string(operation), util::str_t(m_path).GetUtf8String()));
    return m_file;
}

posix::posix_file_ptr_t host_file_object_aligned_t::GetHandle() const {
    // Returns a shared pointer, but DoClose closes the file explicitly, so a handle kept past that
    // refers to a closed file.
    return File("GetHandle");
}

std::string host_file_object_aligned_t::ToString() const {
    return "HostFileAligned{" + GetStrPath().GetUtf8String() + "}";
}

bool host_file_object_aligned_t::DoClose() {
    // A second close does nothing and logs nothing; the destructor relies on this after an
    // explicit close.
    if (!m_file) return true;
    try {
        m_file->Close();
    } catch (const std::exception& e) {
        logging::cli_section.Error("Failed to close the file (host_file_obj_aligned_t).", e);
    }
    // Dropped even when the close failed, so it is not tried again and later operations report the
    // file as closed.
    m_file.reset();
    logging::cli_section.Message(
        FormatMessage("File '%1' is closed (host_file_obj_aligned_t).", util::str_t(m_path).GetUtf8String()));
    return true;
}

uint64_t host_file_object_aligned_t::DoGetSize() {
    return File("size")->GetSize();
}

void host_file_object_aligned_t::DoFlush() {
    File("flush")->Flush();
}

void host_file_object_aligned_t::DoResize(uint64_t newSize) {
    const auto& file = File("resize");
    if (newSize % m_alignment != 0) {
        // Rounds up to the next whole unit: with a unit of 4096, a size of 4097 becomes 8192. The
        // caller learns of it only through the warning and the file's size.
        newSize = (newSize / m_alignment + 1) * m_alignment;
        logging::cli_section.Warning(FormatMessage(
            "File resize: Aligning given size of file to %1 bytes: New size = %2 (host_file_obj_aligned_t)",
            m_alignment, newSize));
    }
    file->SetSize(newSize);
}

size_t host_file_object_aligned_t::ReadSome(char* to, uint64_t m, uint64_t at) const {
    // Uses m_file unchecked: DoRead and the write paths call File first.
    return m_file->ReadAt(to, static_cast<size_t>(m), at);
}

void host_file_object_aligned_t::ReadChecked(char* to, uint64_t n, uint64_t m, uint64_t at) const {
    const size_t c = ReadSome(to, m, at);
    // A short count is fine as long as the n wanted bytes came. With a unit of 512, 990 bytes at
    // offset 10 of a 1000-byte file are read as 1024; 1000 arrive, which covers head plus data, so
    // the read passes.
    if (c != m && c < n)
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to read from file (host_file_obj_aligned_t: size = %1): Not enough data", m));
}

void host_file_object_aligned_t::WriteChecked(const char* from, uint64_t m, uint64_t at) const {
    try {
        m_file->WriteAt(from, static_cast<size_t>(m), at);
    } catch (const std::exception& e) {
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to write into file (host_file_obj_aligned_t: size = %1): %2", m, std::string(e.what())));
    }
}

void host_file_object_aligned_t::ReadUnit(uint64_t n, uint64_t at) {
    const uint64_t m = RoundUp(n);
    const size_t c = ReadSome(m_buffer, m, at);
    // Without this, bytes left in the buffer by an earlier write would reach the file past its old
    // end.
    if (c < m) std::memset(m_buffer + c, 0, m - c);
}

void host_file_object_aligned_t::WriteUnits(uint64_t n, uint64_t& position) {
    const uint64_t m = RoundUp(n);
    WriteChecked(m_buffer, m, position);
    // The position moves by whole units, not by n, so it stays aligned for the next piece.
    position += m;
}

uint32_t host_file_object_aligned_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    // Called only for its check that the file is open.
    File("read");
    char* out = static_cast<char*>(buffer);
    // Whole units at a unit-aligned address need no copy: direct I/O takes the caller's buffer.
    if (IsAligned(offset, buffer, length)) {
        for (uint64_t done = 0; done < length;) {
            const uint64_t n = std::min<uint64_t>(length - done, kBufferSize);
            // Both counts are n because nothing was widened, so any short read fails.
            ReadChecked(out + done, n, n, offset + done);
            done += n;
        }
        return length;
    }
    // Any other read widens its pieces to whole units in a bounce block of its own (from the buffer
    // pool), so that reads from several threads share nothing.
    CAlignedBounceBuffer bounce(m_alignment, true);
    SAlignedRange range;
    for (uint64_t done = 0; done < length;) {
        const uint64_t at = offset + done;
        const uint64_t head = at % m_alignment;
        // Leaves room for the head, so the widened piece fits the bounce buffer. With a unit of
        // 512, 2098152 bytes at offset 7 go as 2097145 and then 1007, the second piece starting on
        // a unit boundary.
        const uint64_t n = std::min<uint64_t>(length - done, kBufferSize - head);
        bounce.Prepare(at, n, range);
        // The wanted bytes begin head bytes into the range, so head + n must arrive.
        ReadChecked(range.buffer, head + n, range.length, range.start);
        range.CopyOut(at, out + done, n);
        done += n;
    }
    return length;
}

// Handles the partial unit in which a write starts and returns how many of the caller's bytes it
// used, 0 when the start is aligned. It also moves the position to the next unit.
uint64_t host_file_object_aligned_t::WriteHead(uint64_t offset, uint64_t& position, const char* data,
                                               uint64_t length) {
    const uint64_t head = offset % m_alignment;
    if (head == 0) return 0;
    const uint64_t rest = m_alignment - head;
    // Counts from the start of the unit to the end of the data, capped at one unit. With a unit of
    // 512, 2 bytes at offset 511 give head 511 and copied 1, leaving one byte for the caller's
    // loop; 10 bytes at offset 1000 give head 488, n 498 and copied 10, so the write ends here.
    const uint64_t n = rest > length ? head + length : m_alignment;
    const uint64_t copied = rest > length ? length : rest;
    // Must come before the patch: the unit goes back whole, and the bytes around the data have to
    // be the file's own.
    ReadUnit(n, position);
    if (data)
        std::memcpy(m_buffer + head, data, copied);
    else
        std::memset(m_buffer + head, 0, copied);
    WriteUnits(n, position);
    return copied;
}

uint32_t host_file_object_aligned_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    File("write");
    const char* in = static_cast<const char*>(data);
    // A write that patches units reads them first, into the bounce block writes own: a write beside
    // it into the same unit would be lost when the patched unit goes back, so writes go one at a time.
    const std::lock_guard<synch::stack_mutex_t> lock(m_writeLock);
    // Needs no bounce buffer but still runs under the lock: a patching write that had already read
    // one of these units would put the old bytes back over this data.
    if (IsAligned(offset, data, length)) {
        for (uint64_t done = 0; done < length;) {
            const uint64_t n = std::min<uint64_t>(length - done, kBufferSize);
            WriteChecked(in + done, n, offset + done);
            done += n;
        }
        return length;
    }
    // Start of the unit that holds the offset. From here on the position is a multiple of the
    // unit, as direct I/O needs.
    uint64_t position = offset - offset % m_alignment;
    const uint64_t copied = WriteHead(offset, position, in, length);
    in += copied;
    uint64_t remaining = length - copied;
    while (remaining > 0) {
        const uint64_t n = std::min<uint64_t>(remaining, kBufferSize);
        // Only a last piece that ends inside a unit needs the old bytes; whole units are
        // overwritten completely. With 100 bytes left and a unit of 512, the other 412 come from
        // this read.
        if (n % m_alignment != 0) ReadUnit(n, position);
        std::memcpy(m_buffer, in, n);
        WriteUnits(n, position);
        in += n;
        remaining -= n;
    }
    return length;
}

uint32_t host_file_object_aligned_t::DoWriteZeroes(uint64_t offset, uint64_t length) {
    const auto& file = File("writeZeroes");
    const std::lock_guard<synch::stack_mutex_t> lock(m_writeLock);
    uint64_t position = offset - offset % m_alignment;
    // Kept because length shrinks below, while the caller compares the result with what it asked
    // for.
    const uint64_t asked = length;
    // Null data makes WriteHead fill with zeros.
    length -= WriteHead(offset, position, nullptr, length);
    // Splits the rest into whole units, zeroed by the call below, and a tail that is patched. With
    // a unit of 512, 2000 bytes at offset 500 are 12 in the head unit, 1536 from 512, and a tail
    // of 452 at 2048.
    const uint64_t tail = length % m_alignment;
    posix::posix_file_t::SparseFileSetZeroData(file, position, length - tail);
    if (tail != 0) {
        position += length - tail;
        ReadUnit(tail, position);
        // Clears only the tail; the rest of the unit keeps what ReadUnit brought in.
        std::memset(m_buffer, 0, tail);
        WriteUnits(tail, position);
    }
    return static_cast<uint32_t>(asked);
}

void host_file_object_aligned_t::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                           const boost::shared_ptr<io::io_async_task_t>& task) {
    if (!m_file)
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to init async read operation: File '%1' is already closed (host_file_obj_aligned_t).",
            util::str_t(m_path).GetUtf8String()));
    auto operation = boost::make_shared<SAsyncReadOperation>();
    operation->offset = offset;
    operation->destination = static_cast<char*>(buffer);
    operation->total = length;
    operation->remaining = length;
    // The chain holds its own pointer to the file, so it does not go through m_file, which DoClose
    // empties.
    operation->file = m_file;
    operation->task = task;
    // Keeps this object alive until the chain ends; ReadNext takes the alignment from it.
    operation->owner = shared_from_this();
    // A bounce buffer of the read's own (from the buffer pool): reads in flight at once must not
    // share one.
    if (!IsAligned(offset, buffer, length)) operation->bounce.emplace(m_alignment, true);
    operation->ReadNext();
}

void host_file_object_aligned_t::SAsyncReadOperation::ReadNext() {
    // Also ends a request for 0 bytes at once. The task hears the total, not the size of the last
    // chunk.
    if (remaining == 0) {
        task->Complete(total);
        return;
    }
    if (!bounce) {
        // Zero here lets Complete test straight and bounced chunks with the same sum.
        head = 0;
        chunk = std::min<uint64_t>(kBufferSize, remaining);
        // The operation is itself the chunk's task, so its Complete carries the chain on. That may
        // happen before this call returns, so head and chunk are set first and nothing is touched
        // afterwards.
        file->ReadAsync(destination, static_cast<size_t>(chunk), offset, shared_from_this());
        return;
    }
    head = offset % owner->m_alignment;
    chunk = std::min<uint64_t>(kBufferSize - head, remaining);
    bounce->Prepare(offset, chunk, range);
    file->ReadAsync(range.buffer, static_cast<size_t>(range.length), range.start, shared_from_this());
}

void host_file_object_aligned_t::SAsyncReadOperation::Complete(uint64_t count) {
    // The wanted bytes sit after the head inside the aligned read.
    if (count < head + chunk) {
        // Ends the chain: ReadNext is not called, so the caller's task is told once.
        task->Failed(
            exc::runtime_exc_t(FormatMessage("host_file_obj_aligned_t::SAsyncReadOperation::Complete(): "
                                             "Failed to read [%1] bytes from file: only "
                                             "[%2] bytes were read",
                                             chunk, count)));
        return;
    }
    // Copies before the offset and destination move on, since both still describe the chunk that
    // has just arrived.
    if (bounce) range.CopyOut(offset, destination, chunk);
    offset += chunk;
    destination += chunk;
    remaining -= chunk;
    ReadNext();
}

// A failed chunk ends the whole read; chunks already delivered stay in the caller's buffer.
void host_file_object_aligned_t::SAsyncReadOperation::Failed(const std::exception& e) {
    task->Failed(e);
}

int32_t host_file_browser_aligned_t::GetItemType(const std::wstring& path) {
    try {
        return host_file_browser_t::GetRegularItemType(m_root, path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether item '%1' exists.", util::str_t(path).GetUtf8String(),
                              e);
    }
}

filesys_object_ptr_t host_file_browser_aligned_t::CreateOrOpenFile(const std::wstring& path) {
    // Resolves the path against the root first; CreateOrOpenFileByFullPath takes its path as it
    // is.
    return CreateOrOpenFileByFullPath(host_file_browser_t::ResolvePath(m_root, path));
}

filesys_object_ptr_t host_file_browser_aligned_t::CreateOrOpenFileByFullPath(const std::wstring& path) {
    try {
        return boost::make_shared<host_file_object_aligned_t>(path, m_readOnly, m_async);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create file '%1' (host_filesys_browser_aligned_t).",
                              util::str_t(path).GetUtf8String(), e);
    }
}

filesys_browser_ptr_t host_file_browser_aligned_t::CloneReadOnly() {
    // The clone always reads synchronously, even when this browser is asynchronous.
    return boost::make_shared<host_file_browser_aligned_t>(m_root, true, false);
}

}  // namespace filesys
