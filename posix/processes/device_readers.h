#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

#include "io/buffers/data_buffer.h"
#include "io/devices/io_dev.h"

namespace logging {
class ILogSection;
}

namespace posix {

using dev_ptr_t = boost::shared_ptr<io::io_dev_t>;

// One line, a byte at a time: ends at "\n", NUL or end of data (none stored); "\r" is skipped.
// True when the line holds at least one character.
bool ReadLine(const dev_ptr_t& dev, std::string& line);
// Everything up to end of data or a NUL; "\r" skipped, "\n" kept. True when anything was stored.
bool ReadAll(const dev_ptr_t& dev, std::string& text);
// ReadAll; a failure is logged as the error "Failed to read stderr pipe" and gives false, keeping
// what was read.
bool ReadAllLogged(const dev_ptr_t& dev, std::string& text, const logging::ILogSection& log);
// One read into the whole buffer; the buffer shrinks to what arrived. True when anything did.
bool ReadIntoBuffer(const dev_ptr_t& dev, const boost::shared_ptr<buffers::IDataBuffer>& buf);
// True when the device took every byte.
bool WriteBuffer(const dev_ptr_t& dev, const boost::shared_ptr<buffers::IDataBuffer>& buf);
bool WriteExact(const dev_ptr_t& dev, const void* data, size_t size);

}  // namespace posix
