#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file as the shared libraries see it: read and written at its current position, with a size.
// posix::posix_file_t is the implementation on Linux; files are held through boost::shared_ptr.
// A file serves one caller at a time.
class IIoFile {
public:
    virtual ~IIoFile() = default;

    // The path in its narrow (UTF-8) form.
    virtual const std::string& GetPath() const = 0;
    virtual uint64_t GetSize() = 0;
    // Writes all size bytes at the current position, or throws. Note the order: size first.
    virtual void Write(size_t size, const void* data) = 0;
    // Reads up to size bytes at the current position; fewer only at the end of the file.
    virtual size_t Read(void* buf, size_t size) = 0;

    // The whole text from the current position on, in pieces of at most 1024 bytes.
    void WriteAll(const std::string& data);
    // Everything from the current position to the end into buf; fails before reading when the
    // file is larger than the buffer, and when more arrives than the buffer holds. With zeroFill
    // the rest of the buffer is set to zero. Returns the bytes read.
    size_t ReadAll(void* buf, size_t bufSize, bool zeroFill);
    // out gets the file's size in characters and then the bytes read; a file that delivers fewer
    // bytes than its size leaves zero characters at the end.
    void ReadAllToString(std::string& out);
};
