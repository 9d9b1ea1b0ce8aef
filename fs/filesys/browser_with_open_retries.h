#pragma once

#include <cstdint>
#include <string>

#include "fs/filesys/filesys_browser.h"

namespace filesys {

// Wraps a browser and retries its two opens: attempts tries, delay milliseconds apart (the
// interruptible sleep), a warning on "cli" before each retry. The last try's failure reaches the
// caller unchanged; exceptions outside std::exception are never retried. Everything else goes to the
// inner browser. No lock and no per-call state: as thread-safe as the inner browser.
class filesys_browser_with_open_retries_t : public filesys_browser_t {
public:
    // The inner browser itself when it is already such a wrapper; otherwise a wrapper with at least
    // one try and at least 100 ms between tries. An empty inner browser fails.
    static filesys_browser_ptr_t create(const filesys_browser_ptr_t& inner, int32_t attempts,
                                        int32_t delayMs);

    // Keeps the values as given.
    filesys_browser_with_open_retries_t(filesys_browser_ptr_t inner, int32_t attempts, int32_t delayMs);

    int32_t GetItemType(const std::wstring& path) override { return m_inner->GetItemType(path); }
    filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override;
    std::wstring GetDescription() override { return m_inner->GetDescription(); }
    bool IsReadOnly() override { return m_inner->IsReadOnly(); }
    filesys_browser_ptr_t CloneReadOnly() override;

    int32_t GetAttempts() const { return m_attempts; }
    int32_t GetDelayMs() const { return m_delayMs; }

private:
    template <class Open>
    filesys_object_ptr_t Retried(const std::wstring& path, const char* separator, const char* noTryText,
                                 Open open);

    filesys_browser_ptr_t m_inner;
    int32_t m_attempts;
    int32_t m_delayMs;
};

}  // namespace filesys
