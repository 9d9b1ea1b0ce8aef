#include "posix/processes/device_readers.h"

#include <exception>

#include "logging/log_section_interface.h"

namespace posix {

bool ReadLine(const dev_ptr_t& dev, std::string& line) {
    line.clear();
    char c = 0;
    while (dev->Read(&c, 1) == 1) {
        if (c == '\n' || c == '\0') break;
        if (c != '\r') line += c;
    }
    return !line.empty();
}

bool ReadAll(const dev_ptr_t& dev, std::string& text) {
    text.clear();
    char c = 0;
    while (dev->Read(&c, 1) == 1) {
        if (c == '\0') break;
        if (c != '\r') text += c;
    }
    return !text.empty();
}

bool ReadAllLogged(const dev_ptr_t& dev, std::string& text, const logging::ILogSection& log) {
    try {
        return ReadAll(dev, text);
    } catch (const std::exception& e) {
        log.Error("Failed to read stderr pipe", e);
        return false;
    }
}

bool ReadIntoBuffer(const dev_ptr_t& dev, const boost::shared_ptr<buffers::IDataBuffer>& buf) {
    const size_t size = buf->GetSize();
    const size_t got = dev->Read(buf->GetData(), size);
    if (got < size) buf->Resize(got);
    return got > 0;
}

bool WriteBuffer(const dev_ptr_t& dev, const boost::shared_ptr<buffers::IDataBuffer>& buf) {
    return WriteExact(dev, buf->GetData(), buf->GetSize());
}

bool WriteExact(const dev_ptr_t& dev, const void* data, size_t size) {
    return dev->Write(data, size) == size;
}

}  // namespace posix
