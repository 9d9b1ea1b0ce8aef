// The one-shot digest, HMAC and signature functions of the module: every call creates and frees its
// own OpenSSL objects apart from the digest implementations, which the module fetches once and
// shares, so any thread may call them at any time.

#include <openssl/err.h>
#include <openssl/hmac.h>

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "crypto/openssl/openssl_handles.h"
#include "crypto/openssl/openssl_module.h"
#include "io/buffers/pooled_buf.h"

namespace crypto::openssl {

namespace {

// Digests and signatures always come from a non-FIPS provider, also in FIPS mode.
const char kNoFips[] = "fips=no";

// A borrowed view that gives every input type one shape for the helpers below. It owns nothing, so
// the container must outlive the call that uses it.
struct bytes_t {
    const void* data;
    size_t size;
};

template <class Container>
bytes_t BytesOf(const Container& c) {
    return {c.empty() ? nullptr : c.data(), c.size()};
}

// Being no template, this overload wins over the one above for a pooled buffer, which is read
// through GetData and GetSize.
bytes_t BytesOf(const io::block::CPooledBuf& buffer) {
    return {buffer.GetData(), buffer.GetSize()};
}

// Holds what differs between the digests, so that one function can serve both: the name to fetch,
// the output size and a message for each step.
struct digest_texts_t {
    const char* name;
    size_t size;
    const char* init;
    const char* update;
    const char* updateSalt;
    const char* final;
};

// The salt message is empty because the MD5 callers pass no salt, and that step is skipped for
// size 0.
const digest_texts_t kMd5 = {
    "MD5", 16, "Can't init MD5 context.", "Can't update MD5 context.", "", "Can't final MD5 context."};
const digest_texts_t kSha256 = {"SHA256",
                                32,
                                "Can't init SHA256 context.",
                                "Can't update data SHA256 context.",
                                "Can't update salt SHA256 context.",
                                "Can't final SHA256 context."};

// Feeds data and then salt into one context, with no separator or length between them. The result
// is the digest of the joined bytes: data "ab" with salt "c" equals data "abc" without salt.
cnt::byte_array_ptr Digest(const digest_texts_t& texts, const EVP_MD* md, bytes_t data, bytes_t salt) {
    const md_ctx_ptr_t ctx(EVP_MD_CTX_new());
    // A failed fetch (or context) shows up in the init.
    COpenSslModule::CheckResult(ctx ? EVP_DigestInit_ex(ctx.get(), md, nullptr) : 0, texts.init);
    COpenSslModule::CheckResult(EVP_DigestUpdate(ctx.get(), data.data, data.size), texts.update);
    if (salt.size != 0)
        COpenSslModule::CheckResult(EVP_DigestUpdate(ctx.get(), salt.data, salt.size), texts.updateSalt);
    // EVP_DigestFinal_ex is not told how large the buffer is and writes the full digest, so
    // texts.size must match the algorithm: 16 bytes for MD5, 32 for SHA256.
    auto result = cnt::MakeSharedArray(texts.size);
    COpenSslModule::CheckResult(
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(result->data()), nullptr),
        texts.final);
    return result;
}

// EVP_sha256() carries no property query, so kNoFips has no part here: the process-wide default
// properties decide whether an implementation is found.
cnt::byte_array_ptr Hmac(bytes_t key, bytes_t data) {
    auto result = cnt::MakeSharedArray(32);
    unsigned int length = 0;
    // HMAC takes the key length as an int, hence the checked cast; the data length is a size_t and
    // needs none.
    const unsigned char* mac = HMAC(EVP_sha256(), key.data, util::checked_cast<int>(key.size),
                                    static_cast<const unsigned char*>(data.data), data.size,
                                    reinterpret_cast<unsigned char*>(result->data()), &length);
    // An empty result is no digest: a failure must not pass for success.
    if (mac == nullptr) COpenSslModule::ThrowLastError("Failed to calculate HMAC-SHA256");
    result->resize(length);
    return result;
}

// Returns false for a mismatch and throws when the setup fails or OpenSSL reports an error, so a
// caller has to handle both outcomes.
bool Verify(bytes_t data, const cnt::byte_array_t& signature, EVP_PKEY* key) {
    const md_ctx_ptr_t ctx(EVP_MD_CTX_new());
    if (!ctx) COpenSslModule::ThrowLastError("Failed to create verification context");
    if (key == nullptr) throw exc::runtime_exc_t("Verification key cannot be null");
    // The digest is given by name with the property query, so OpenSSL looks it up itself and the
    // slots of CachedDigest are not used. Both 0 and negative results count as failure.
    if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, kNoFips, key, nullptr) < 1)
        COpenSslModule::ThrowLastError("Failed to initialize verification context");
    if (EVP_DigestVerifyUpdate(ctx.get(), data.data, data.size) < 1)
        COpenSslModule::ThrowLastError("Failed to verify update");
    const int verified = EVP_DigestVerifyFinal(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.GetData()), signature.size());
    // The final call has three outcomes: 1 for a match, 0 for a mismatch, negative for an error.
    // OpenSSL's error queue belongs to the thread and outlives this call, so a reason left by a
    // mismatch would still be there when a later failure is looked up.
    if (verified < 0) COpenSslModule::ThrowLastError("Signature verification error");
    if (verified == 0) ERR_clear_error();  // a mismatch leaves its reason in the queue
    return verified == 1;
}

// Uses the same digest and property query as Verify, which must stay in step for signatures made
// here to verify there.
cnt::byte_array_t Sign(bytes_t data, EVP_PKEY* key) {
    const md_ctx_ptr_t ctx(EVP_MD_CTX_new());
    if (!ctx) COpenSslModule::ThrowLastError("Failed to create signature context");
    if (key == nullptr) throw exc::runtime_exc_t("Signature key cannot be null");
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, kNoFips, key, nullptr) < 1)
        COpenSslModule::ThrowLastError("Failed to initialize signature context");
    if (EVP_DigestSignUpdate(ctx.get(), data.data, data.size) < 1)
        COpenSslModule::ThrowLastError("Failed to update signature");
    // The final step runs twice. With a null buffer it just reports the size needed; in the second
    // call length goes in as the room available and comes back as the bytes written. For a P-256
    // key that can be 72 going in and 70 or 71 coming out.
    size_t length = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) < 1)
        COpenSslModule::ThrowLastError("Failed to get signature size");
    cnt::byte_array_t signature(length);
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) < 1)
        COpenSslModule::ThrowLastError("Failed to finalize signature");
    // The size query gives an upper bound (an EC signature is often shorter): keep what was written.
    signature.resize(length);
    return signature;
}

}  // namespace

// Fetches on first use without a lock. The acquire load pairs with the release half of the
// exchange, so a thread that sees the pointer also sees the finished object behind it. A failed
// fetch returns null and stores nothing, so the next call tries again.
const EVP_MD* COpenSslModule::CachedDigest(std::atomic<EVP_MD*>& slot, const char* name) const {
    if (EVP_MD* md = slot.load(std::memory_order_acquire)) return md;
    md_ptr_t fetched(EVP_MD_fetch(nullptr, name, kNoFips));
    if (!fetched) return nullptr;
    // The exchange succeeds only while the slot is still null. On success the slot takes over the
    // reference, hence release(); otherwise the exchange writes the winner's pointer into
    // expected.
    EVP_MD* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fetched.get(), std::memory_order_acq_rel))
        return fetched.release();
    return expected;  // another thread kept its fetch first; ours is freed
}

cnt::byte_array_ptr COpenSslModule::CalcHmacSha256(const cnt::byte_array_t& key,
                                                   const cnt::byte_array_t& data) const {
    return Hmac(BytesOf(key), BytesOf(data));
}

cnt::byte_array_ptr COpenSslModule::CalcHmacSha256(const cnt::sec_byte_array_t& key,
                                                   const cnt::sec_byte_array_t& data) const {
    return Hmac(BytesOf(key), BytesOf(data));
}

cnt::byte_array_ptr COpenSslModule::CalcMd5(const cnt::byte_array_t& data) const {
    return Digest(kMd5, CachedDigest(m_md5, kMd5.name), BytesOf(data), {});
}

cnt::byte_array_ptr COpenSslModule::CalcMd5(const cnt::sec_byte_array_t& data) const {
    return Digest(kMd5, CachedDigest(m_md5, kMd5.name), BytesOf(data), {});
}

cnt::byte_array_ptr COpenSslModule::CalcMd5(const io::block::CPooledBuf& data) const {
    return Digest(kMd5, CachedDigest(m_md5, kMd5.name), BytesOf(data), {});
}

// The overloads differ in nothing but how the input is held; an empty salt gives the plain SHA-256
// of the data.
cnt::byte_array_ptr COpenSslModule::CalcSha256(const cnt::byte_array_t& data,
                                               const cnt::byte_array_t& salt) const {
    return Digest(kSha256, CachedDigest(m_sha256, kSha256.name), BytesOf(data), BytesOf(salt));
}

cnt::byte_array_ptr COpenSslModule::CalcSha256(const cnt::sec_byte_array_t& data,
                                               const cnt::sec_byte_array_t& salt) const {
    return Digest(kSha256, CachedDigest(m_sha256, kSha256.name), BytesOf(data), BytesOf(salt));
}

cnt::byte_array_ptr COpenSslModule::CalcSha256(const io::block::CPooledBuf& data,
                                               const io::block::CPooledBuf& salt) const {
    return Digest(kSha256, CachedDigest(m_sha256, kSha256.name), BytesOf(data), BytesOf(salt));
}

// The key is borrowed and stays with the caller; a null one throws in Verify.
bool COpenSslModule::VerifySignature(const cnt::byte_array_t& data, const cnt::byte_array_t& signature,
                                     EVP_PKEY* key) const {
    return Verify(BytesOf(data), signature, key);
}

bool COpenSslModule::VerifySignature(const cnt::sec_byte_array_t& data, const cnt::byte_array_t& signature,
                                     EVP_PKEY* key) const {
    return Verify(BytesOf(data), signature, key);
}

// The string is taken as raw bytes over its full size, embedded zeros included.
bool COpenSslModule::VerifySignature(const std::string& data, const cnt::byte_array_t& signature,
                                     EVP_PKEY* key) const {
    return Verify(BytesOf(data), signature, key);
}

// A null key throws in Sign; otherwise the signature returned has exactly the length OpenSSL
// wrote.
cnt::byte_array_t COpenSslModule::CreateSignature(const cnt::byte_array_t& data, EVP_PKEY* key) const {
    return Sign(BytesOf(data), key);
}

cnt::byte_array_t COpenSslModule::CreateSignature(const cnt::sec_byte_array_t& data, EVP_PKEY* key) const {
    return Sign(BytesOf(data), key);
}

cnt::byte_array_t COpenSslModule::CreateSignature(const std::string& data, EVP_PKEY* key) const {
    return Sign(BytesOf(data), key);
}

}  // namespace crypto::openssl
