#pragma once

#include <boost/shared_ptr.hpp>

#include "io/devices/binary_stream.h"
#include "io/devices/buffered_io_dev.h"

namespace io {

// A binary stream over a buffered device, with Flush. One thread at a time.
class buffered_bin_stream_tt : public binary_stream_tt {
public:
    // Over a new buffered device in front of dev (default cache size, flush before read).
    explicit buffered_bin_stream_tt(const boost::shared_ptr<io_dev_t>& dev);
    explicit buffered_bin_stream_tt(const boost::shared_ptr<buffered_io_dev_t>& dev);

    void Flush();
};

}  // namespace io
