/*
 * Puts a buffered device beneath a binary stream, so that typed values gather in its cache until a
 * flush.
 */
#include "io/devices/buffered_bin_stream.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace io {

buffered_bin_stream_tt::buffered_bin_stream_tt(const boost::shared_ptr<io_dev_t>& dev)
    : binary_stream_tt(boost::make_shared<buffered_io_dev_t>(dev, false)) {}

buffered_bin_stream_tt::buffered_bin_stream_tt(const boost::shared_ptr<buffered_io_dev_t>& dev)
    : binary_stream_tt(dev) {}

void buffered_bin_stream_tt::Flush() {
    // The base keeps the device under its general type; the cast recovers the buffered one that
    // both constructors put there.
    auto* buffered = dynamic_cast<buffered_io_dev_t*>(m_device.get());
    if (buffered == nullptr)
        throw exc::runtime_exc_t("Failed to cast binary stream device to buffered device object.");
    buffered->Flush();
}

}  // namespace io
