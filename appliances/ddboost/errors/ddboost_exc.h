#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "core/exc/exc_base.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace ddboost {

class CDDBoostDllApi;

// A failed call of the DD Boost client library: the caller's text, then the line
// "<the library's description>. Err: <status>", and the library's 32-bit status (0 in a default
// exception). Cloned, rethrown and serialised with its status. One thread at a time.
class ddboost_exc_t : public exc::exc_base_t {
public:
    ddboost_exc_t() = default;
    ddboost_exc_t(int32_t code, const std::string& message);
    ddboost_exc_t(int32_t code, const char* message);
    // The message made by FormatMessage (errno kept).
    template <class Arg, class... Args>
    requires(sizeof...(Args) <= 1)
        ddboost_exc_t(int32_t code, const char* format, const Arg& arg, const Args&... args)
        : ddboost_exc_t(code, FormatFirst(format, arg, args...)) {}
    // Rebuilds an exception from its serialised form.
    explicit ddboost_exc_t(cnt::CBufReader& reader);

    ZU_EXC_CLONEABLE(ddboost_exc_t)
    // The base's form, then the status as a 4-byte integer.
    void Deserialize(cnt::CBufReader& reader) override;
    void Serialize(cnt::CBufWriter& writer) const override;

    // Stores the status, then adds the line "<description>. Err: <status>".
    void SetErrorCode(int32_t code);
    int32_t GetErrorCode() const { return m_code; }
    int32_t GetCode() const { return m_code; }

    // The library's text for a status (ddp_errstr), copied. Never throws: when the library cannot
    // be had or gives no text, the error "Failed to get error description '<status>'." is logged
    // with the reason and the description is "n/a".
    static std::string GetErrorDescription(int32_t code);

private:
    template <class... Args>
    static std::string FormatFirst(const char* format, const Args&... args) {
        util::errno_keeper_t keepErrno;
        return FormatMessage(exc::detail::FormatView(format), args...);
    }

    int32_t m_code = 0;
};

// Where error descriptions take the entry-point table from instead of the process-wide library
// context (which loads the library on first need); an empty source restores the context. A source
// that throws gives "n/a". Any thread; the source must be callable from any thread.
using dll_api_source_t = std::function<boost::shared_ptr<CDDBoostDllApi>()>;
void SetErrorDescriptionSource(dll_api_source_t source);

// The library's text for a status (ddboost_exc_t::GetErrorDescription).
std::string GetErrorText(int32_t code);

}  // namespace ddboost
