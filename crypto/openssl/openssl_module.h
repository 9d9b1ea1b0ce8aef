#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "core/cnt/sec_allocator.h"

namespace io::block {
class CPooledBuf;
}

namespace crypto::openssl {

// Where the cryptographic library's configuration and provider modules are looked for. The
// defaults are the agent's install locations; tests point them into their own folder.
struct SOpenSslLocations {
    // The preferred configuration file.
    std::string configFile = "/opt/orsel/openssl3/3.0.0/ssl/openssl.cnf";
    // The preferred provider module folder.
    std::string providerDir = "/opt/orsel/openssl3/3.0.0/lib/ossl-modules/";
    // The second folder in which the legacy provider module is looked for.
    std::string legacyDir = "/usr/lib/orsel/";
    // The folder of this library; empty: the folder of the file that holds this code.
    std::string ownModuleDir;
};

// Prepares OpenSSL 3 for the agent: the "default" provider once per process, on request the
// "legacy" provider and the registered FIPS provider, and the switch of the default properties into
// and out of FIPS mode; turns OpenSSL failures into COpenSslExc. It also offers the one-shot digest,
// HMAC and signature functions; the only state these keep is the MD5 and SHA-256 implementations,
// fetched once each.
//
// Instance is safe from any thread, as are the digest functions. The flag word is not guarded: the
// mode operations are for start-up, from one thread at a time. The providers it loaded stay loaded
// while it lives; it gives its references back when destroyed (at process exit for the process-wide
// module), so nothing it loaded outlives the library's own clean-up.
class COpenSslModule {
public:
    static boost::shared_ptr<COpenSslModule> Instance();

    // Flags 0, then EnterDefaultMode.
    COpenSslModule();
    ~COpenSslModule();
    COpenSslModule(const COpenSslModule&) = delete;
    COpenSslModule& operator=(const COpenSslModule&) = delete;

    // Leaves FIPS mode when it is on; loads the "default" provider until that succeeded once.
    void EnterDefaultMode();
    // Loads the "legacy" provider from the folder (empty: GetLegacyProviderPath) once.
    void EnterLegacyMode(const std::string& providerDir);
    // Switches the default properties into FIPS mode and checks that they are.
    void EnterFipsMode();
    // Sets the provider search path, loads the configuration file and checks that the "fips"
    // provider is available; once. Empty arguments take the defaults.
    void RegisterFipsProvider(const std::string& searchPath, const std::string& configFile);

    // Returns for a result above 0, else ThrowLastError.
    static void CheckResult(int result, const std::string& message);
    // COpenSslExc "'<message>' (<error queue>)", or "'<message>' (Unknown error)" for an empty queue.
    [[noreturn]] static void ThrowLastError(const std::string& message);

    // The folder and the name joined by one "/", then ".so" unless the name ends in it (any case);
    // an empty folder gives the name unchanged.
    static std::string MakeModulePath(const std::string& dir, const std::string& name);
    static std::string GetDefaultConfigPath();
    static std::string GetDefaultProviderDir();
    static std::string GetLegacyProviderPath();
    static void SetLocations(const SOpenSslLocations& locations);
    static SOpenSslLocations GetLocations();

    // HMAC-SHA256 of the data under the key (32 bytes).
    cnt::byte_array_ptr CalcHmacSha256(const cnt::byte_array_t& key, const cnt::byte_array_t& data) const;
    cnt::byte_array_ptr CalcHmacSha256(const cnt::sec_byte_array_t& key,
                                       const cnt::sec_byte_array_t& data) const;
    // MD5 of the data (16 bytes).
    cnt::byte_array_ptr CalcMd5(const cnt::byte_array_t& data) const;
    cnt::byte_array_ptr CalcMd5(const cnt::sec_byte_array_t& data) const;
    cnt::byte_array_ptr CalcMd5(const io::block::CPooledBuf& data) const;
    // SHA-256 of the data followed by the salt (32 bytes).
    cnt::byte_array_ptr CalcSha256(const cnt::byte_array_t& data, const cnt::byte_array_t& salt) const;
    cnt::byte_array_ptr CalcSha256(const cnt::sec_byte_array_t& data,
                                   const cnt::sec_byte_array_t& salt) const;
    cnt::byte_array_ptr CalcSha256(const io::block::CPooledBuf& data,
                                   const io::block::CPooledBuf& salt) const;
    // SHA-256 signatures with the caller's key; a signature that does not match gives false.
    bool VerifySignature(const cnt::byte_array_t& data, const cnt::byte_array_t& signature,
                         EVP_PKEY* key) const;
    bool VerifySignature(const cnt::sec_byte_array_t& data, const cnt::byte_array_t& signature,
                         EVP_PKEY* key) const;
    bool VerifySignature(const std::string& data, const cnt::byte_array_t& signature, EVP_PKEY* key) const;
    cnt::byte_array_t CreateSignature(const cnt::byte_array_t& data, EVP_PKEY* key) const;
    cnt::byte_array_t CreateSignature(const cnt::sec_byte_array_t& data, EVP_PKEY* key) const;
    cnt::byte_array_t CreateSignature(const std::string& data, EVP_PKEY* key) const;

private:
    enum : uint32_t {
        kDefaultLoaded = 1,
        kLegacyLoaded = 2,
        kFipsRegistered = 4,
    };
    // The implementation of the named digest from a non-FIPS provider: fetched on first use and
    // kept in the slot until destruction. A failed fetch gives null and is not kept (a provider
    // may be loaded later). Any thread: the slot is set once by compare-and-swap, and a fetch that
    // loses the race is freed.
    const EVP_MD* CachedDigest(std::atomic<EVP_MD*>& slot, const char* name) const;

    uint32_t m_flags = 0;
    std::vector<OSSL_PROVIDER*> m_providers;  // the references it holds, in load order
    // Each holds a reference to its provider, so they are freed before m_providers are unloaded.
    mutable std::atomic<EVP_MD*> m_md5{nullptr};
    mutable std::atomic<EVP_MD*> m_sha256{nullptr};
};

}  // namespace crypto::openssl
