#include "io/devices/close_device.h"

#include <typeinfo>

#include "core/format/format_message.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"

namespace io {

void CloseDevice(boost::shared_ptr<io_dev_t>& dev) {
    if (!dev) return;
    auto* closable = dynamic_cast<closeable_dev_t*>(dev.get());
    if (closable == nullptr) {
        // The static type's name, as every device reaches here as an io_dev_t.
        logging::default_section.Message(
            FormatMessage("IO device does not support close method. Type: [{}]", typeid(io_dev_t).name()));
        return;
    }
    // Keeps the device alive until Close has returned, even though dev lets go of it.
    const boost::shared_ptr<io_dev_t> keep = dev;
    closable->Close();
    dev.reset();
}

CDevCloseGuard::~CDevCloseGuard() {
    if (device) {
        try {
            CloseDevice(device);
        } catch (const std::exception& e) {
            logging::LogError(e);
        }
    }
}

void SafeCloseDevice(boost::shared_ptr<io_dev_t> dev) {
    try {
        CDevCloseGuard guard(dev);
        dev.reset();
        // A failure here leaves the device in the guard, which tries once more on the way out.
        CloseDevice(guard.device);
    } catch (const std::exception& e) {
        logging::LogError("Failed to close I/O device", e);
    }
}

}  // namespace io
