#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <string>

#include "logging/receiver/log_file.h"
#include "plugin/include/zu_plugin_api.h"

namespace zuplugin::helpers {

// A log receiver that hands every block it gets to the host's log callback as one information
// (level 2) message. It reads the slot at each write, so a later ZuInitPlugin with another
// callback redirects it too; while the slot is empty the block is dropped. It has no storage:
// no path, no size, nothing to archive.
//
// Used like any receiver: under the lock of the log it is installed in.
struct SLogFileAdapter : logging::receiver::log_file_t {
    explicit SLogFileAdapter(const std::atomic<ZuLogMessageFn>* slot);

    void Write(const std::string& line) override;
    const std::string& GetPath() const override;
    const std::string& GetEol() const override;
    std::uint64_t GetSize() override { return 0; }
    void Compress(const boost::shared_ptr<util::zip_writer_t>& writer) override;

private:
    const std::atomic<ZuLogMessageFn>* m_slot;  // not owned
};

}  // namespace zuplugin::helpers
