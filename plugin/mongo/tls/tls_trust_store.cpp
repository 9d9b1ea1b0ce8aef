/*
 * Hands out either one default set of sources, built on the first call, or the copy held by the
 * newest live override, which puts its predecessor back when it is destroyed.
 */
#include "plugin/mongo/tls/tls_trust_store.h"

#include "plugin/mongo/tls/extra_trusted_certs.h"

namespace mongo {
namespace {

const STlsTrustSources* g_overridden = nullptr;  // tests only

}  // namespace

STlsTrustSources::STlsTrustSources() : extraCerts(&CExtraTrustedCerts::Instance()) {}

const STlsTrustSources& GetTlsTrustSources() {
    static const STlsTrustSources system;
    return g_overridden != nullptr ? *g_overridden : system;
}

CScopedTlsTrustSources::CScopedTlsTrustSources(const STlsTrustSources& sources)
    : m_previous(g_overridden), m_sources(sources) {
    // Points at the member copy, so the caller's argument need not outlive this object.
    g_overridden = &m_sources;
}

CScopedTlsTrustSources::~CScopedTlsTrustSources() {
    g_overridden = m_previous;
}

}  // namespace mongo
