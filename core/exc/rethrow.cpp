#include "core/exc/rethrow.h"

#include <system_error>

#include "core/exc/exc_base.h"
#include "core/exc/runtime_exc.h"

namespace exc {

namespace {

// True when `e` is the object of the exception being handled, so that "throw;" rethrows it.
bool IsCurrentException(const std::exception& e) {
    const std::exception_ptr current = std::current_exception();
    if (!current) return false;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& handled) {
        return &handled == &e;
    } catch (...) {
    }
    return false;
}

}  // namespace

namespace detail {

void RethrowWithPart(const std::string& text, bool isTrace, const std::exception& current) {
    util::errno_keeper_t keepErrno;
    if (const auto* ours = dynamic_cast<const exc_base_t*>(&current)) {
        // The object being handled is the thrown one; adding to it is what its catchers expect.
        auto& target = const_cast<exc_base_t&>(*ours);
        if (isTrace)
            target.AddTrace(text);
        else
            target.AddMessage(text);
        if (IsCurrentException(current)) throw;
        target.Throw();
    }
    runtime_exc_t replacement{std::string(current.what())};
    if (const auto* system = dynamic_cast<const std::system_error*>(&current))
        replacement.SetErrorCode(system->code().value());
    if (isTrace)
        replacement.AddTrace(text);
    else
        replacement.AddMessage(text);
    throw replacement;
}

}  // namespace detail

void RethrowWithTrace(const std::string& text, const std::exception& current) {
    detail::RethrowWithPart(text, true, current);
}

void RethrowWithMessage(const std::string& text, const std::exception& current) {
    detail::RethrowWithPart(text, false, current);
}

}  // namespace exc
