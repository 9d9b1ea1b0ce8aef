#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/text/str.h"
#include "io/devices/io_async_task.h"

namespace filesys {

// A file as the disk-image code sees it. The first eight operations (DoGetSize to DoWriteZeroes) are
// the primitives an implementation supplies; the rest are what callers use, and filesys_object_t
// builds them on the primitives and a current position. Offsets and sizes are 64-bit, single
// transfers 32-bit. Held through boost::shared_ptr; one thread at a time, except where a class says
// more: the host file objects take the positioned transfers (DoRead, DoWrite, ReadAsync, and ReadAt
// and WriteAt on them) from several threads at once.
class filesys_object_i {
public:
    virtual ~filesys_object_i() = default;

    virtual uint64_t DoGetSize() = 0;
    virtual uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) = 0;
    virtual bool DoClose() = 0;
    // Names the object in messages.
    virtual std::string ToString() const = 0;
    virtual void DoResize(uint64_t newSize) = 0;
    virtual void DoFlush() = 0;
    virtual uint32_t DoWriteZeroes(uint64_t offset, uint64_t length) = 0;

    virtual void ngiRead(void* buffer, uint32_t length) = 0;
    virtual void ReadAt(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual void ngiWrite(const void* data, uint32_t length) = 0;
    virtual void WriteAt(uint64_t offset, const void* data, uint32_t length) = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint64_t GetPosition() = 0;
    virtual void ngiSeek(uint64_t position) = 0;
    virtual void Flush() = 0;
    virtual void ngiResize(uint64_t newSize) = 0;
    virtual void Close() = 0;
    virtual void WriteZeroes(uint32_t length) = 0;
    virtual void WriteZeroesAt(uint64_t offset, uint32_t length) = 0;
    virtual void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                           const boost::shared_ptr<io::io_async_task_t>& task) = 0;
};

using filesys_object_ptr_t = boost::shared_ptr<filesys_object_i>;

// Every operation with a default, so that an implementation overrides only the primitives it has.
// The positioned transfers are exact: a short count fails naming the object, the offset and the
// length, and leaves the position at the offset.
class filesys_object_t : public filesys_object_i {
public:
    filesys_object_t() = default;

    uint64_t DoGetSize() override { return 0; }
    uint32_t DoRead(uint64_t, void*, uint32_t) override { return 0; }
    uint32_t DoWrite(uint64_t, const void*, uint32_t) override { return 0; }
    bool DoClose() override { return true; }
    std::string ToString() const override { return std::string(); }
    void DoResize(uint64_t newSize) override;
    void DoFlush() override {}
    uint32_t DoWriteZeroes(uint64_t, uint64_t) override { return 0; }

    void ngiRead(void* buffer, uint32_t length) override { ReadAt(m_position, buffer, length); }
    void ReadAt(uint64_t offset, void* buffer, uint32_t length) override;
    void ngiWrite(const void* data, uint32_t length) override { WriteAt(m_position, data, length); }
    void WriteAt(uint64_t offset, const void* data, uint32_t length) override;
    uint64_t GetSize() override { return DoGetSize(); }
    uint64_t GetPosition() override { return m_position; }
    void ngiSeek(uint64_t position) override { m_position = position; }
    void Flush() override { DoFlush(); }
    void ngiResize(uint64_t newSize) override { DoResize(newSize); }
    void Close() override { DoClose(); }
    void WriteZeroes(uint32_t length) override { WriteZeroesAt(m_position, length); }
    void WriteZeroesAt(uint64_t offset, uint32_t length) override;
    // Reads on the caller's thread and completes the task before returning; a failing read throws
    // and the task is not told.
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override;

    std::wstring GetPath() const { return m_path.GetUtf16String(); }
    void SetPath(const std::wstring& path) { m_path = util::str_t(path); }
    void SetPath(const util::str_t& path) { m_path = path; }
    void SetPath(const std::string& path) { m_path = util::str_t(path); }

protected:
    const util::str_t& GetStrPath() const { return m_path; }

private:
    util::str_t m_path;
    // Atomic so that positioned transfers from several threads, which each set it, do not race; the
    // value then is the last one's.
    std::atomic<uint64_t> m_position{0};
};

}  // namespace filesys
