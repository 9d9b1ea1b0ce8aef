#include "plugin/api/export_call.h"

#include <string>

#include "plugin/mongo/err_info.h"
#include "plugin/mongo/host_log.h"

namespace zuplugin {

bool export_call_t::CheckArgs(std::initializer_list<export_arg_t> args) noexcept {
    if (m_ppErrInfo == nullptr) {
        mongo::HostLogFmt(mongo::kHostLogError, "%1: ppErrInfo argument is null", m_name);
        return false;
    }
    for (const export_arg_t& arg : args) {
        if (!arg.isNull) continue;
        try {
            Fail(std::string(m_name) + ": " + arg.name + m_texts.nullSuffix);
        } catch (...) {
            // Out of memory for the text: the failure value alone tells the host.
        }
        return false;
    }
    return true;
}

void export_call_t::Fail(std::string_view text) noexcept {
    StoreRecord(text);
    try {
        mongo::HostLog(mongo::kHostLogError, std::string(text));
    } catch (...) {
    }
}

void export_call_t::OnException(const std::exception& e) noexcept {
    const char* what = e.what();
    StoreRecord(what);
    mongo::HostLogFmt(mongo::kHostLogError, "%1%2%3", m_name, m_texts.failedSeparator, what);
}

void export_call_t::StoreRecord(std::string_view text) noexcept {
    if (m_ppErrInfo == nullptr) return;
    try {
        *m_ppErrInfo = mongo::MakeErrInfo(0, text, -1);
    } catch (...) {
        // No memory for a record: the pointer stays as it was and the failure value tells the host.
    }
}

}  // namespace zuplugin
