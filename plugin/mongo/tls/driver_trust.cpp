/*
 * Expresses a set of TLS trust sources as one PEM text and one colon-separated folder list. The
 * sources are added in a fixed order: system bundle, OpenSSL's default paths, extra certificates.
 * A flag records on the way whether they go beyond OpenSSL's defaults; if not, the collected data
 * is dropped and no value is returned.
 */
#include "plugin/mongo/tls/driver_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/util/checked_cast.h"
#include "core/util/read_file_text.h"
#include "crypto/openssl/openssl_handles.h"
#include "plugin/mongo/tls/extra_trusted_certs.h"

namespace mongo {
namespace {

using namespace crypto::openssl;

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    if (!util::ReadFileText(path, text))
        throw posix::errno_exc_t("Unable to read trusted certificates file [%1].", path, errno);
    return text;
}

// Whether OpenSSL loads the file as a CA file, as the hook's SSL_CTX_load_verify_locations does.
bool LoadsAsCaFile(const std::string& path) {
    const std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    // The mark lets a failed load drop its own errors while those queued earlier stay for the
    // caller.
    ERR_set_mark();
    const bool loaded = store && X509_STORE_load_file(store.get(), path.c_str()) == 1;
    ERR_pop_to_mark();
    return loaded;
}

void AppendPem(std::string& pem, const std::string& text) {
    if (text.empty()) return;
    // Without the line break, an END line and the next BEGIN line would run together and the
    // second certificate would be lost to a PEM reader.
    if (!pem.empty() && pem.back() != '\n') pem.push_back('\n');
    pem += text;
}

// "/a" followed by "/b" gives "/a:/b"; an empty folder adds no empty entry.
void AppendDir(std::string& dirs, const std::string& dir) {
    if (dir.empty()) return;
    if (!dirs.empty()) dirs.push_back(':');
    dirs += dir;
}

// A variable that is set but empty still replaces the built-in path; only an unset one falls back
// to it.
std::string DefaultCertFile() {
    const char* env = ::getenv(X509_get_default_cert_file_env());
    return env != nullptr ? env : X509_get_default_cert_file();
}

std::string DefaultCertDir() {
    const char* env = ::getenv(X509_get_default_cert_dir_env());
    return env != nullptr ? env : X509_get_default_cert_dir();
}

// Resolving links makes a folder and a symbolic link to it compare equal. A path that cannot be
// resolved, such as a list of several folders, is compared as written.
std::string RealPathOrSelf(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : path;
}

// The first certificate of each text, as PEM; texts without one are skipped, as the hook does.
std::string ExtraCertsPem(const CExtraTrustedCerts& extra) {
    std::string pem;
    for (const std::string& text : *extra.GetCerts()) {
        int length = 0;
        try {
            // The memory BIO takes an int length and reads a negative one as "up to the
            // terminating zero", so the size must fit.
            length = util::checked_cast<int>(text.size());
        } catch (const std::exception&) {
            break;  // the hook stops at such a text too
        }
        ERR_set_mark();
        const bio_ptr_t in(BIO_new_mem_buf(text.data(), length));
        const std::unique_ptr<X509, X509Deleter> cert(
            in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
        // Writing the parsed certificate out again, not copying the text, keeps keys and further
        // certificates in that text out of the result.
        const bio_ptr_t out(cert ? BIO_new(BIO_s_mem()) : nullptr);
        if (out && PEM_write_bio_X509(out.get(), cert.get()) == 1) {
            char* data = nullptr;
            const long size = BIO_get_mem_data(out.get(), &data);
            // The data belongs to the BIO and is copied before the BIO is freed.
            if (size > 0) AppendPem(pem, std::string(data, static_cast<size_t>(size)));
        }
        ERR_pop_to_mark();
    }
    return pem;
}

}  // namespace

std::optional<SDriverTrust> ComputeDriverTrust(const STlsTrustSources& sources) {
    SDriverTrust trust;
    bool differsFromDefault = false;

    // 1. The system bundle.
    std::string bundleFile;
    // The second file counts only when the first is absent, not when the first fails to load.
    if (PathExists(sources.bundleFile))
        bundleFile = sources.bundleFile;
    else if (PathExists(sources.secondBundleFile))
        bundleFile = sources.secondBundleFile;
    if (!bundleFile.empty()) {
        trust.pemText = ReadWholeFile(bundleFile);
        // A bundle that does not load ends the collection: its text is returned alone, and no
        // later source makes up for it.
        if (!LoadsAsCaFile(bundleFile)) return trust;
        differsFromDefault = true;
    } else if (PathExists(sources.bundleDirectory)) {
        AppendDir(trust.caDirs, sources.bundleDirectory);
        // The folder is listed even when it is the default one, which is then added again below;
        // the repetition alone does not count as a difference.
        if (RealPathOrSelf(sources.bundleDirectory) != RealPathOrSelf(DefaultCertDir()))
            differsFromDefault = true;
    }

    // 2. OpenSSL's default verify paths; a default file that is missing is no error there either.
    const std::string defaultFile = DefaultCertFile();
    // A default file that exists but cannot be read throws.
    if (PathExists(defaultFile)) AppendPem(trust.pemText, ReadWholeFile(defaultFile));
    AppendDir(trust.caDirs, DefaultCertDir());

    // 3. The extra certificates.
    if (sources.extraCerts != nullptr && sources.extraCerts->IsEnabled()) {
        AppendPem(trust.pemText, ExtraCertsPem(*sources.extraCerts));
        // Set even when no text yielded a certificate.
        differsFromDefault = true;
    }

    if (!differsFromDefault) return std::nullopt;
    return trust;
}

}  // namespace mongo
