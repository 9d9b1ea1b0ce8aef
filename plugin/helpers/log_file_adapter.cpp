/*
 * Forwards log blocks to whichever callback the shared slot holds at that moment, and answers a
 * log file's storage calls with fixed values or no action.
 */
#include "plugin/helpers/log_file_adapter.h"

#include "plugin/mongo/host_log.h"

namespace zuplugin::helpers {

SLogFileAdapter::SLogFileAdapter(const std::atomic<ZuLogMessageFn>* slot) : m_slot(slot) {
    SetFlush(false);
}

void SLogFileAdapter::Write(const std::string& line) {
    // One load serves both the test and the call, so a slot emptied in between cannot cause a null
    // call.
    if (const ZuLogMessageFn callback = m_slot->load(std::memory_order_acquire))
        callback(mongo::kHostLogInfo, line.c_str());
}

const std::string& SLogFileAdapter::GetPath() const {
    static const std::string empty;
    return empty;
}

const std::string& SLogFileAdapter::GetEol() const {
    static const std::string eol = "\n";
    return eol;
}

void SLogFileAdapter::Compress(const boost::shared_ptr<util::zip_writer_t>& /*writer*/) {}

}  // namespace zuplugin::helpers
