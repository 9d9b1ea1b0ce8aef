/*
 * Runs an open again after a failure until it succeeds or the tries are used up. Both opens pass
 * Retried a lambda with the inner call and the wording that differs between them. create() is
 * where the settings get their lower limits, and CloneReadOnly goes back through it, so a clone
 * retries with the same settings.
 */
#include "fs/filesys/browser_with_open_retries.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/runtime_exc.h"
#include "core/text/str.h"
#include "logging/log_section.h"
#include "threads/synch/timing.h"

namespace filesys {

namespace {

// Applied by create() alone: a delay of 3 becomes 100, and 250 stays.
constexpr int32_t kMinDelayMs = 100;

}  // namespace

filesys_browser_ptr_t filesys_browser_with_open_retries_t::create(const filesys_browser_ptr_t& inner,
                                                                  int32_t attempts, int32_t delayMs) {
    if (!inner)
        throw exc::runtime_exc_t(
            "filesys_browser_with_open_retries_t::create(): Incorrect parameter <carrier: {null}>");
    // Wrapping twice would multiply the tries: 3 around 3 could open 9 times. The existing wrapper
    // keeps its own settings, and the arguments are ignored.
    if (boost::dynamic_pointer_cast<filesys_browser_with_open_retries_t>(inner)) return inner;
    return boost::make_shared<filesys_browser_with_open_retries_t>(inner, std::max(attempts, 1),
                                                                   std::max(delayMs, kMinDelayMs));
}

filesys_browser_with_open_retries_t::filesys_browser_with_open_retries_t(filesys_browser_ptr_t inner,
                                                                         int32_t attempts, int32_t delayMs)
    : m_inner(std::move(inner)), m_attempts(attempts), m_delayMs(delayMs) {}

template <class Open>
filesys_object_ptr_t filesys_browser_with_open_retries_t::Retried(const std::wstring& path,
                                                                  const char* separator,
                                                                  const char* noTryText, Open open) {
    for (int32_t attempt = 1; attempt <= m_attempts; ++attempt) {
        try {
            return open();
        } catch (const std::exception& e) {
            // Tested before the warning and the pause, so three tries give at most two of each.
            // The bare throw keeps the exception's own type.
            if (attempt == m_attempts) throw;
            logging::cli_section.Warning("Failed to create/open file '" + util::str_t(path).GetUtf8String() +
                                         separator + e.what() + ".\n  Retrying (" + std::to_string(attempt) +
                                         "/" + std::to_string(m_attempts) + ") in " +
                                         std::to_string(m_delayMs) + " ms...");
            // An exception from here leaves Retried at once, since a handler does not catch what
            // it throws itself.
            synch::Sleep(m_delayMs);
        }
    }
    // Reached only when m_attempts is below 1 and the loop never ran.
    throw exc::runtime_exc_t(noTryText);
}

filesys_object_ptr_t filesys_browser_with_open_retries_t::CreateOrOpenFile(const std::wstring& path) {
    return Retried(path, "': ", "Failed to create/open file.",
                   [&] { return m_inner->CreateOrOpenFile(path); });
}

filesys_object_ptr_t filesys_browser_with_open_retries_t::CreateOrOpenFileByFullPath(
    const std::wstring& path) {
    return Retried(path, "' by full path: ", "Failed to create/open file by full path.",
                   [&] { return m_inner->CreateOrOpenFileByFullPath(path); });
}

filesys_browser_ptr_t filesys_browser_with_open_retries_t::CloneReadOnly() {
    return create(m_inner->CloneReadOnly(), m_attempts, m_delayMs);
}

}  // namespace filesys
