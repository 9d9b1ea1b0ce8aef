#include "plugin/mongo/tls/extra_trusted_certs.h"

namespace mongo {

CExtraTrustedCerts& CExtraTrustedCerts::Instance() {
    static CExtraTrustedCerts instance;
    return instance;
}

namespace {
// Made while the library loads, so that the list exists before any connection is made.
[[maybe_unused]] const CExtraTrustedCerts& g_madeAtLoad = CExtraTrustedCerts::Instance();
}  // namespace

CExtraTrustedCerts::CExtraTrustedCerts() : m_certs(std::make_shared<const certs_t>()) {}

std::shared_ptr<const CExtraTrustedCerts::certs_t> CExtraTrustedCerts::GetCerts() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_certs;
}

void CExtraTrustedCerts::AddCert(const std::string& pemText) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto next = std::make_shared<certs_t>(*m_certs);
        next->push_back(pemText);
        m_certs = std::move(next);
    }
    m_enabled.store(true, std::memory_order_seq_cst);
}

}  // namespace mongo
