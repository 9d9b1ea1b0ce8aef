/*
 * Streams and random-access items over the bytes of one in-memory file. Each object holds a shared
 * pointer to the file and a device of its own with its own position, so several objects can work
 * on the same bytes independently. Constructors that take only a name or path bind a fresh empty
 * file in the slot table, while the one given a file leaves the table alone. Writes and size
 * changes take the file's lock exclusively, and reads share it.
 */
#include "fs/memfs/memfs_files.h"

#include <boost/shared_ptr.hpp>
#include <mutex>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/memfs/memfs_path.h"

namespace fslib::memfs {

namespace {

// The file's bytes as the device's buffer, kept alive by the file.
boost::shared_ptr<cnt::array_t<char>> BytesOf(const memory_file_ptr_t& file) {
    // The result shares ownership with the file pointer but points at its bytes member, so a
    // device keeps the whole file, lock included, alive after its slot is replaced.
    return boost::shared_ptr<cnt::array_t<char>>(file, &file->bytes);
}

// Zero bytes in blocks of at most this many, so a large zero write needs no buffer of its size.
constexpr size_t kZeroBlock = 1 << 20;

// The caller must hold the file's lock exclusively. One zero block is written repeatedly: a count
// of 2,621,440 goes out as 1,048,576 twice and then 524,288. A count of 0 writes nothing.
size_t WriteZeroBytes(memory_dev_t& device, io::aligned_zero_buf_t& zeros, uint64_t count) {
    const void* block = zeros.Get(std::min<uint64_t>(count, kZeroBlock));
    uint64_t left = count;
    while (left > 0) {
        const size_t n = std::min<uint64_t>(left, kZeroBlock);
        device.Write(block, n);
        left -= n;
    }
    return count;
}

}  // namespace

// Relies on the member order in the class: the file is made from the name, then the device from
// the file.
memfs_file_wstream_t::memfs_file_wstream_t(const std::string& name)
    : m_name(name), m_file(GetMemorySlots().Create(name)), m_device(BytesOf(m_file)) {}

void memfs_file_wstream_t::SeekTo(stream_size_t /*offset*/) {
    throw exc::runtime_exc_t("MemFs does not support seek operation.");
}

size_t memfs_file_wstream_t::Write(const void* data, size_t count) {
    const std::unique_lock lock(m_file->lock);
    try {
        return m_device.Write(data, count);
    } catch (const std::exception& e) {
        // The lock was taken outside the try block, so it is still held here while the current
        // size is read for the message.
        exc::RethrowWithTrace(
            "MemFS: Cannot write data to the write stream. File path: [%1]. Data size: [%2]. Current buffer "
            "size: "
            "[%3].",
            MakeMemFsPath(m_name), count, m_file->bytes.size(), e);
    }
}

stream_size_t memfs_file_wstream_t::WriteZeroes(size_t count) {
    const std::unique_lock lock(m_file->lock);
    return WriteZeroBytes(m_device, m_zeros, count);
}

std::string memfs_file_wstream_t::GetPath() {
    return MakeMemFsPath(m_name);
}

// The delegated constructor turns the limit on with value 0, which would refuse every write of one
// byte or more; the body turns it off again.
memfs_file_item_t::memfs_file_item_t(const std::string& path) : memfs_file_item_t(path, 0) {
    m_limited = false;
}

// A limit of 0 is a real limit here and admits only an empty file, unlike in the constructor that
// takes a file.
memfs_file_item_t::memfs_file_item_t(const std::string& path, uint64_t limit)
    : m_name(GetMemFsName(path)),
      m_limit(limit),
      m_limited(true),
      m_file(GetMemorySlots().Create(m_name)),
      m_device(BytesOf(m_file)) {}

memfs_file_item_t::memfs_file_item_t(const std::string& name, const memory_file_ptr_t& file, uint64_t limit)
    : m_name(name), m_limit(limit), m_limited(limit != 0), m_file(file), m_device(BytesOf(m_file)) {}

std::string memfs_file_item_t::GetPath() {
    return MakeMemFsPath(m_name);
}

stream_size_t memfs_file_item_t::Write(SWriteRequest request) {
    const std::unique_lock lock(m_file->lock);
    const uint64_t length = m_file->bytes.size();
    // The first test keeps the subtraction from wrapping below zero, and no sum is formed that
    // could overflow. With limit 5, length 4 and a request of 2, 4 > 3 refuses the write. The
    // length counts in full even when the position would make the write overwrite old bytes.
    if (m_limited && (request.size > m_limit || length > m_limit - request.size))
        throw exc::runtime_exc_t(
            "Memory file limit exceeded. Cur size: [%1]. Data size: [%2]. Limit size: [%3]. Path: [%4]",
            length, request.size, m_limit, MakeMemFsPath(m_name));
    // The last callback does nothing, so a request that keeps content neither grows the file nor
    // moves the position.
    return PerformWriteRequest(
        request,
        [&](const void* data, uint64_t size) -> uint64_t {
            // Must come before the cast, which would silently shorten the size where size_t is
            // narrower than 64 bits.
            if (size > SIZE_MAX) throw exc::runtime_exc_t("Memory file write too large: [%1].", size);
            return m_device.Write(data, static_cast<size_t>(size));
        },
        [&](uint64_t size) -> uint64_t { return WriteZeroBytes(m_device, m_zeros, size); }, [](uint64_t) {});
}

size_t memfs_file_item_t::Read(void* buffer, size_t count) {
    const std::shared_lock lock(m_file->lock);
    return m_device.Read(buffer, count);
}

void memfs_file_item_t::SetPosition(stream_size_t offset) {
    const std::shared_lock lock(m_file->lock);
    if (offset > SIZE_MAX)
        io::mem_detail::ThrowSeekOutOfBuffer(m_file->bytes.size(), m_device.GetPosition(), SIZE_MAX);
    m_device.Seek(static_cast<size_t>(offset));
}

stream_size_t memfs_file_item_t::GetPosition() {
    return m_device.GetPosition();
}

// Leaves the device's position where it was, so after a cut it may lie past the end; reads then
// return 0 bytes.
void memfs_file_item_t::SetSize(stream_size_t size) {
    if (m_limited && size > m_limit)
        throw exc::runtime_exc_t("Memory file limit exceeded. New size: [%1]. Limit size: [%2]. Path: [%3]",
                                 size, m_limit, MakeMemFsPath(m_name));
    // Exclusive, since a reader on another thread may be copying from the array that is being
    // resized.
    const std::unique_lock lock(m_file->lock);
    m_file->bytes.resize(size);
}

stream_size_t memfs_file_item_t::GetSize() {
    const std::shared_lock lock(m_file->lock);
    return m_file->bytes.size();
}

}  // namespace fslib::memfs
