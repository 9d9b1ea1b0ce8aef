#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mongo {

// Certificates that TLS connections trust beside the system's CA bundle, for connections that
// name no CA file of their own. One process-wide list, made empty and disabled when the library
// is loaded; AddCert is the only way to fill it, and the first added certificate enables it.
//
// Any thread: the mutex guards the pointer to the current list, which is never changed in place
// (adding makes a new vector), so a snapshot stays valid; the flag is set after the new list is in
// place, so a reader that sees it set also sees the certificate.
class CExtraTrustedCerts {
public:
    using certs_t = std::vector<std::string>;

    // The process-wide list.
    static CExtraTrustedCerts& Instance();

    // An empty, disabled list of its own (for tests; the plug-in uses Instance()).
    CExtraTrustedCerts();
    CExtraTrustedCerts(const CExtraTrustedCerts&) = delete;
    CExtraTrustedCerts& operator=(const CExtraTrustedCerts&) = delete;

    bool IsEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // The current certificates (PEM texts), taken under the mutex.
    std::shared_ptr<const certs_t> GetCerts() const;
    // Appends one PEM certificate text and enables the list.
    void AddCert(const std::string& pemText);

private:
    std::atomic<bool> m_enabled{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<const certs_t> m_certs;  // guarded by m_mutex
};

}  // namespace mongo
