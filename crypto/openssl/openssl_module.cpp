/*
 * Loads OpenSSL 3 providers into the process's default library context and turns that context's
 * FIPS property on and off. The provider loads and the FIPS registration each have a flag bit, set
 * only after their try block succeeded, so a failed attempt can be repeated and a finished one is
 * not done twice. Folders and files come from locations shared by the whole process, which must be
 * set before the operation that reads them. ThrowLastError moves the calling thread's error queue
 * into the exception text, and the operation's catch block adds its own message.
 */
#include "crypto/openssl/openssl_module.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <array>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <mutex>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "crypto/openssl/openssl_exc.h"
#include "logging/log_section.h"
#include "os/system/own_module_path.h"

namespace crypto::openssl {

namespace {

const char kFipsName[] = "fips";
const char kLegacyName[] = "legacy";
const char kModuleSuffix[] = ".so";

std::mutex g_locationsMutex;
SOpenSslLocations g_locations;  // guarded by g_locationsMutex

// A status that cannot be read for another reason than absence fails with the file-system error.
bool Exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::path(path));
}

std::string OwnModuleDir() {
    const std::string dir = COpenSslModule::GetLocations().ownModuleDir;
    if (!dir.empty()) return dir;
    return std::filesystem::path(util::GetOwnModulePath()).parent_path().string();
}

// ERR_print_errors_cb calls this once per queued error. The result has to stay positive: 0 or less
// would end its loop and leave the remaining entries in the queue.
int AppendErrorLine(const char* line, size_t length, void* text) {
    auto* out = static_cast<std::string*>(text);
    out->append("\n");
    out->append(line, length);
    return 1;
}

}  // namespace

boost::shared_ptr<COpenSslModule> COpenSslModule::Instance() {
    // A failed construction reaches the caller, and the next call tries again.
    static const boost::shared_ptr<COpenSslModule> instance = boost::make_shared<COpenSslModule>();
    return instance;
}

COpenSslModule::COpenSslModule() {
    EnterDefaultMode();
}

COpenSslModule::~COpenSslModule() {
    // EVP_MD_free accepts null, so a digest that was never fetched needs no test.
    EVP_MD_free(m_md5.exchange(nullptr));
    EVP_MD_free(m_sha256.exchange(nullptr));
    // Each unload gives back one reference, so a provider that another module object has loaded
    // too stays active.
    for (auto provider = m_providers.rbegin(); provider != m_providers.rend(); ++provider)
        OSSL_PROVIDER_unload(*provider);
}

void COpenSslModule::EnterDefaultMode() {
    try {
        // The property belongs to the process and can be on although this object loaded its
        // provider long ago. It is therefore tested ahead of the flag, whose early return would
        // otherwise leave FIPS mode on.
        if (EVP_default_properties_is_fips_enabled(nullptr) != 0) {
            logging::default_section.Message("Entering DEFAULT mode");
            if (EVP_default_properties_enable_fips(nullptr, 0) <= 0)
                ThrowLastError("Failed to leave FIPS 140-2 mode");
        }
        if ((m_flags & kDefaultLoaded) != 0) return;
        // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default
        // one, so a later load of the legacy provider alone would leave the common algorithms
        // missing.
        OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "default");
        if (provider == nullptr) ThrowLastError("DEFAULT provider has not been loaded");
        m_providers.push_back(provider);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to load DEFAULT provider", e);
    }
    m_flags |= kDefaultLoaded;
}

void COpenSslModule::EnterLegacyMode(const std::string& providerDir) {
    // After one success the folder argument is no longer looked at, even if it names another
    // place.
    if ((m_flags & kLegacyLoaded) != 0) return;
    try {
        const std::string path =
            providerDir.empty() ? GetLegacyProviderPath() : MakeModulePath(providerDir, kLegacyName);
        logging::default_section.Message(FormatMessage("Entering LEGACY mode. Provider path: [%1]", path));
        OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, path.c_str());
        if (provider == nullptr) ThrowLastError("LEGACY provider has not been loaded");
        m_providers.push_back(provider);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("OpenSSL has no LEGACY Object Module", e);
    }
    m_flags |= kLegacyLoaded;
}

void COpenSslModule::EnterFipsMode() {
    try {
        if (EVP_default_properties_is_fips_enabled(nullptr) == 0) {
            logging::default_section.Message("Entering FIPS 140-2 mode of operation");
            const std::string provider = MakeModulePath("", kFipsName);
            if (OSSL_PROVIDER_available(nullptr, provider.c_str()) == 0)
                throw exc::runtime_exc_t("FIPS provider is not available for use: [%1]", provider);
            // From here on, default fetches accept only FIPS implementations and would fail
            // without such a provider, hence the availability test first.
            if (EVP_default_properties_enable_fips(nullptr, 1) <= 0)
                ThrowLastError("Failed to enter FIPS 140-2 mode of operation");
        }
        if (EVP_default_properties_is_fips_enabled(nullptr) == 0)
            throw exc::runtime_exc_t("FIPS mode has not been enabled");
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to enter FIPS mode", e);
    }
}

void COpenSslModule::RegisterFipsProvider(const std::string& searchPath, const std::string& configFile) {
    if ((m_flags & kFipsRegistered) != 0) return;
    try {
        const std::string dir = searchPath.empty() ? GetDefaultProviderDir() : searchPath;
        const std::string config = configFile.empty() ? GetDefaultConfigPath() : configFile;
        if (!dir.empty()) {
            const std::string module = MakeModulePath(dir, kFipsName);
            // Tested before OpenSSL is touched, so a missing module leaves the search path as it
            // was.
            if (!Exists(module)) throw exc::runtime_exc_t("FIPS module [%1] does not exist", module);
            logging::default_section.Message(FormatMessage("OpenSSL cyrpto provider search path: %1", dir));
            // The search path has to be set before the configuration is loaded, because a provider
            // that the configuration activates by name is looked for there.
            CheckResult(OSSL_PROVIDER_set_default_search_path(nullptr, dir.c_str()),
                        "Set crypto provider path");
        }
        if (!config.empty()) {
            logging::default_section.Message(FormatMessage("OpenSSL provider config: %1", config));
            if (!Exists(config))
                throw exc::runtime_exc_t("Config file for FIPS module [%1] does not exist", config);
            CheckResult(OSSL_LIB_CTX_load_config(nullptr, config.c_str()), "Load crypto provider config");
        }
        // A configuration can load without activating any provider, so its success alone proves
        // nothing about FIPS.
        if (OSSL_PROVIDER_available(nullptr, kFipsName) == 0)
            throw exc::runtime_exc_t("FIPS provider is not available for use: [%1]", kFipsName);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to register crypto provider.", e);
    }
    m_flags |= kFipsRegistered;
}

void COpenSslModule::CheckResult(int result, const std::string& message) {
    if (result <= 0) ThrowLastError(message);
}

// Must run on the thread whose call failed, before another OpenSSL call changes that thread's
// queue.
void COpenSslModule::ThrowLastError(const std::string& message) {
    // Takes the oldest entry out of the queue; 0 means that the queue was empty.
    const unsigned long first = ERR_get_error();
    if (first == 0) throw COpenSslExc(FormatMessage("'%1' (Unknown error)", message));
    std::array<char, 2048> buffer{};
    ERR_error_string_n(first, buffer.data(), buffer.size() - 1);
    std::string text(buffer.data());
    // The rest of the queue, which this empties.
    ERR_print_errors_cb(&AppendErrorLine, &text);
    throw COpenSslExc(FormatMessage("'%1' (%2)", message, text));
}

std::string COpenSslModule::MakeModulePath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string path = dir;
    // The return above guarantees the non-empty string that back() needs.
    if (path.back() != '/') path += '/';
    path += name;
    if (!EndsWithNoCase(path, kModuleSuffix)) path += kModuleSuffix;
    return path;
}

std::string COpenSslModule::GetDefaultConfigPath() {
    const std::string preferred = GetLocations().configFile;
    // Only the preferred file is tested; the fallback is returned even if it does not exist, and
    // RegisterFipsProvider reports that.
    if (Exists(preferred)) return preferred;
    return (std::filesystem::path(OwnModuleDir()) / "openssl.cnf").string();
}

std::string COpenSslModule::GetDefaultProviderDir() {
    const std::string preferred = GetLocations().providerDir;
    // The test is for the FIPS module itself, so an existing folder without fips.so is passed
    // over.
    if (Exists(MakeModulePath(preferred, kFipsName))) return preferred;
    return OwnModuleDir();
}

std::string COpenSslModule::GetLegacyProviderPath() {
    // Here the own folder comes first and the configured one second, the reverse of the two
    // lookups above.
    const std::string beside = MakeModulePath(OwnModuleDir(), kLegacyName);
    if (Exists(beside)) return beside;
    const std::string second = MakeModulePath(GetLocations().legacyDir, kLegacyName);
    if (Exists(second)) return second;
    return kLegacyName;  // OpenSSL's own module path
}

void COpenSslModule::SetLocations(const SOpenSslLocations& locations) {
    std::lock_guard<std::mutex> lock(g_locationsMutex);
    g_locations = locations;
}

// Returns a copy, so callers read it without the lock and a later SetLocations does not change
// what they hold.
SOpenSslLocations COpenSslModule::GetLocations() {
    std::lock_guard<std::mutex> lock(g_locationsMutex);
    return g_locations;
}

}  // namespace crypto::openssl
