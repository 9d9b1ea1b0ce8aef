#include "plugin/mongo/tls/tls_trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <exception>
#include <memory>

#include "core/util/checked_cast.h"
#include "plugin/mongo/tls/extra_trusted_certs.h"
#include "plugin/mongo/tls/openssl_handles.h"

namespace mongo {
namespace {

using namespace tls;

const STlsTrustSources* g_overridden = nullptr;  // tests only

// The first certificate of each text into the store; a text without one is skipped quietly, and
// the errors OpenSSL queued while reading it are dropped so that they do not show up later as
// the cause of another failure on this thread.
void AddExtraCerts(X509_STORE* store, const CExtraTrustedCerts& extra) {
    const auto certs = extra.GetCerts();
    for (const std::string& text : *certs) {
        const int length = util::checked_cast<int>(text.size());
        ERR_set_mark();
        const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), length));
        if (bio) {
            const std::unique_ptr<X509, X509Deleter> cert(
                PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (cert) X509_STORE_add_cert(store, cert.get());
        }
        ERR_pop_to_mark();
    }
}

}  // namespace

STlsTrustSources::STlsTrustSources() : extraCerts(&CExtraTrustedCerts::Instance()) {}

const STlsTrustSources& GetTlsTrustSources() {
    static const STlsTrustSources system;
    return g_overridden != nullptr ? *g_overridden : system;
}

CScopedTlsTrustSources::CScopedTlsTrustSources(const STlsTrustSources& sources)
    : m_previous(g_overridden), m_sources(sources) {
    g_overridden = &m_sources;
}

CScopedTlsTrustSources::~CScopedTlsTrustSources() {
    g_overridden = m_previous;
}

int LoadTlsTrustStore(SSL_CTX* context) {
    return LoadTlsTrustStore(context, GetTlsTrustSources());
}

int LoadTlsTrustStore(SSL_CTX* context, const STlsTrustSources& sources) {
    int result = 0;
    if (PathExists(sources.bundleFile))
        result = SSL_CTX_load_verify_locations(context, sources.bundleFile.c_str(), nullptr);
    else if (PathExists(sources.secondBundleFile))
        result = SSL_CTX_load_verify_locations(context, sources.secondBundleFile.c_str(), nullptr);
    else if (PathExists(sources.bundleDirectory))
        result = SSL_CTX_load_verify_locations(context, nullptr, sources.bundleDirectory.c_str());
    else
        result = sources.setDefaultVerifyPaths(context);
    if (result != 1) return result;

    result = sources.setDefaultVerifyPaths(context);
    if (result != 1) return result;

    if (sources.extraCerts != nullptr && sources.extraCerts->IsEnabled()) {
        if (X509_STORE* store = SSL_CTX_get_cert_store(context)) {
            try {
                AddExtraCerts(store, *sources.extraCerts);
            } catch (const std::exception&) {
                // A text too long for OpenSSL ends the extra certificates; the system's trust stays.
            }
        }
    }
    return result;
}

}  // namespace mongo
