#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "io/devices/io_dev.h"
#include "posix/processes/pipe.h"

namespace io {

// A read pipe and a write pipe as one device (either may be missing), so that the standard streams
// of a child process are read and written like any other device. Bytes pass unchanged. Destroying
// the device only lets go of the pipes; a pipe closes when its last holder goes. One thread at a
// time.
template <class PipePtr>
class TPipeIoDev : public io_dev_t, public closeable_dev_t {
public:
    TPipeIoDev(PipePtr readPipe, PipePtr writePipe)
        : m_readPipe(std::move(readPipe)), m_writePipe(std::move(writePipe)) {}

    size_t Read(void* buf, size_t size) override {
        try {
            if (!m_readPipe) throw exc::runtime_exc_t("No pipe read endpoint provided.");
            return m_readPipe->Read(buf, size);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to read from pipe. Data size: [%1].", size, e);
        }
    }

    size_t Write(const void* data, size_t size) override {
        try {
            if (!m_writePipe) throw exc::runtime_exc_t("No pipe write endpoint provided.");
            return m_writePipe->Write(data, size);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to write into pipe. Data size: [%1].", size, e);
        }
    }

    // Closes both ends of both pipes; harmless when repeated.
    void Close() override {
        if (m_readPipe) m_readPipe->CloseBoth();
        if (m_writePipe) m_writePipe->CloseBoth();
    }

    const PipePtr& GetReadPipe() const { return m_readPipe; }
    const PipePtr& GetWritePipe() const { return m_writePipe; }

private:
    PipePtr m_readPipe;
    PipePtr m_writePipe;
};

using pipe_io_dev_t = TPipeIoDev<boost::shared_ptr<posix::CPipe>>;

}  // namespace io
