/*
 * Turns a derived class's primitives into exact transfers that also move the current position, and
 * supplies the asynchronous read that simply runs DoRead at once. A resize fails unless the class
 * overrides it.
 */
#include "fs/filesys/filesys_object.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace filesys {

namespace {

[[noreturn]] void ThrowShort(const char* what, const std::string& name, uint64_t offset, uint32_t length) {
    throw exc::runtime_exc_t(std::string(what) + " file '" + name + "' (offset: " + std::to_string(offset) +
                             ", length: " + std::to_string(length) + ")");
}

}  // namespace

void filesys_object_t::DoResize(uint64_t) {
    throw exc::runtime_exc_t(
        FormatMessage("File object '%1' does not support resize operation.", ToString()));
}

void filesys_object_t::ReadAt(uint64_t offset, void* buffer, uint32_t length) {
    // Set before the primitive runs, so a throw or a short count leaves the position at the
    // offset; it moves past the data only on success.
    m_position = offset;
    if (DoRead(offset, buffer, length) != length)
        ThrowShort("Failed to read data from", ToString(), offset, length);
    m_position = offset + length;
}

void filesys_object_t::WriteAt(uint64_t offset, const void* data, uint32_t length) {
    m_position = offset;
    if (DoWrite(offset, data, length) != length)
        ThrowShort("Failed to write data into", ToString(), offset, length);
    m_position = offset + length;
}

void filesys_object_t::WriteZeroesAt(uint64_t offset, uint32_t length) {
    m_position = offset;
    if (DoWriteZeroes(offset, length) != length)
        ThrowShort("Failed to write zero data into", ToString(), offset, length);
    m_position = offset + length;
}

void filesys_object_t::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                 const boost::shared_ptr<io::io_async_task_t>& task) {
    // Calls DoRead, not ReadAt: the position stays put, and a short count completes the task with
    // that count instead of failing.
    const uint32_t n = DoRead(offset, buffer, length);
    task->Complete(n);
}

}  // namespace filesys
