#pragma once

#include <cstddef>
#include <cstdint>

// SHA-224, SHA-256, SHA-384 and SHA-512 as FIPS 180-4 defines them, in plain code: an incremental
// form (context, Init, Update, Final) and a one-shot form each. The functions cannot fail and take no
// locks; a context is a plain value owned by its caller.
namespace alglib::sha2 {

constexpr size_t kSha224DigestSize = 28;
constexpr size_t kSha256DigestSize = 32;
constexpr size_t kSha384DigestSize = 48;
constexpr size_t kSha512DigestSize = 64;

// SHA-224 and SHA-256: 64-byte blocks, 32-bit hash words.
struct sha256_ctx_t {
    uint64_t count;         // message bytes already transformed (64 bits: right past 512 MiB too)
    uint8_t block[2 * 64];  // the partial block, with room for the closing bytes
    uint32_t used;          // bytes in block
    uint32_t state[8];
};
using sha224_ctx_t = sha256_ctx_t;

// SHA-384 and SHA-512: 128-byte blocks, 64-bit hash words.
struct sha512_ctx_t {
    uint64_t count;
    uint8_t block[2 * 128];
    uint32_t used;
    uint64_t state[8];
};
using sha384_ctx_t = sha512_ctx_t;

void Sha224Init(sha224_ctx_t* ctx);
void Sha224Update(sha224_ctx_t* ctx, const void* data, uint32_t length);
void Sha224Final(sha224_ctx_t* ctx, uint8_t* digest);
void Sha224OneShot(const void* data, uint32_t length, uint8_t* digest);

void Sha256Init(sha256_ctx_t* ctx);
void Sha256Update(sha256_ctx_t* ctx, const void* data, uint32_t length);
void Sha256Final(sha256_ctx_t* ctx, uint8_t* digest);
void Sha256OneShot(const void* data, uint32_t length, uint8_t* digest);

void Sha384Init(sha384_ctx_t* ctx);
void Sha384Update(sha384_ctx_t* ctx, const void* data, uint32_t length);
void Sha384Final(sha384_ctx_t* ctx, uint8_t* digest);
void Sha384OneShot(const void* data, uint32_t length, uint8_t* digest);

void Sha512Init(sha512_ctx_t* ctx);
void Sha512Update(sha512_ctx_t* ctx, const void* data, uint32_t length);
void Sha512Final(sha512_ctx_t* ctx, uint8_t* digest);
void Sha512OneShot(const void* data, uint32_t length, uint8_t* digest);

}  // namespace alglib::sha2
