/*
 * Computes SHA-224, SHA-256, SHA-384 and SHA-512 with one set of templates, which family256 and
 * family512 supply with word type, block size, rounds and mixing functions. Init loads a starting
 * state, Update compresses full blocks and keeps the remainder in the context, and Final pads that
 * remainder, compresses it and writes the digest. A context goes through Init, any number of
 * Updates and one Final, and needs Init again before it is reused. The public functions pick the
 * family, the starting state and the digest size.
 */
#include "crypto/alglib/sha2.h"

#include <algorithm>
#include <cstring>

namespace alglib::sha2 {

namespace {

// One constant per round: Transform adds entry t in round t, so the length must equal the family's
// kRounds.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// SHA-224 and SHA-256 run the same rounds. Their different starting states keep a SHA-224 digest
// from being simply the front of the SHA-256 one; the same holds for SHA-384 and SHA-512 below.
constexpr uint32_t kInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// n must lie between 1 and the word's width less 1, since a shift by the full width is undefined.
// Rotr of the 32-bit value 1 by 2 gives 0x40000000.
template <class W>
constexpr W Rotr(W x, unsigned n) {
    return static_cast<W>((x >> n) | (x << (sizeof(W) * 8 - n)));
}

// Builds the word byte by byte, so neither the host's byte order nor the alignment of p matters:
// 01 02 03 04 becomes 0x01020304.
template <class W>
W LoadBig(const uint8_t* p) {
    W value = 0;
    for (size_t i = 0; i < sizeof(W); ++i)
        value = static_cast<W>((value << 8) | p[i]);
    return value;
}

template <class W>
void StoreBig(W value, uint8_t* p) {
    // Goes from the last byte to the first, taking the low byte each time. The test compares
    // before it decrements, so the unsigned index stops after 0 instead of wrapping into another
    // pass.
    for (size_t i = sizeof(W); i-- > 0;) {
        p[i] = static_cast<uint8_t>(value);
        value = static_cast<W>(value >> 8);
    }
}

// The parameters that tell the two families apart.
struct family256 {
    using word_t = uint32_t;
    using ctx_t = sha256_ctx_t;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kRounds = 64;
    // Size of the message length field that ends the padding; Final needs it to decide between one
    // and two closing blocks.
    static constexpr size_t kLengthBytes = 8;
    static constexpr const uint32_t* kK = kK256;
    static word_t S0(word_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
    static word_t S1(word_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
    static word_t s0(word_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
    static word_t s1(word_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
};

// SHA-384 and SHA-512 work on 64-bit words, so 16 message words make a block of 128 bytes.
struct family512 {
    using word_t = uint64_t;
    using ctx_t = sha512_ctx_t;
    static constexpr size_t kBlock = 128;
    static constexpr size_t kRounds = 80;
    static constexpr size_t kLengthBytes = 16;
    static constexpr const uint64_t* kK = kK512;
    static word_t S0(word_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
    static word_t S1(word_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
    static word_t s0(word_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
    static word_t s1(word_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }
};

// Mixes one block of F::kBlock bytes into the eight state words. The sums are meant to wrap at the
// word size, which unsigned arithmetic guarantees.
template <class F>
void Transform(typename F::word_t* state, const uint8_t* block) {
    using W = typename F::word_t;
    W w[F::kRounds];
    for (size_t t = 0; t < 16; ++t)
        w[t] = LoadBig<W>(block + t * sizeof(W));
    // Each further word depends on four earlier ones, so the schedule has to be filled in
    // ascending order; word 16 comes from words 14, 9, 1 and 0.
    for (size_t t = 16; t < F::kRounds; ++t)
        w[t] = F::s1(w[t - 2]) + w[t - 7] + F::s0(w[t - 15]) + w[t - 16];
    W a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
      h = state[7];
    for (size_t t = 0; t < F::kRounds; ++t) {
        const W t1 = h + F::S1(e) + ((e & f) ^ (~e & g)) + F::kK[t] + w[t];
        const W t2 = F::S0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // t1 and t2 are taken from the old values first. The variables then move along from h to
        // a, so that each receives its neighbour's value before that neighbour is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the previous state, rather than replacing it, chains this block to all those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The memset also sets count and used to 0, which Update and Final rely on. The array reference
// admits only tables of exactly eight words.
template <class F, class W>
void Init(typename F::ctx_t* ctx, const W (&initial)[8]) {
    std::memset(ctx, 0, sizeof(*ctx));
    std::memcpy(ctx->state, initial, sizeof(ctx->state));
}

// Between calls used stays below kBlock, and count holds only the bytes already compressed. With
// 64-byte blocks, used at 60 and 200 new bytes, 4 bytes complete the buffered block, three blocks
// are taken directly and 4 bytes stay buffered; count grows by 256.
template <class F>
void Update(typename F::ctx_t* ctx, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t left = length;
    if (ctx->used != 0) {
        const size_t take = std::min(left, F::kBlock - ctx->used);
        std::memcpy(ctx->block + ctx->used, in, take);
        ctx->used += static_cast<uint32_t>(take);
        in += take;
        left -= take;
        // A block that is still short means that all the input was taken, so nothing is left to
        // process.
        if (ctx->used < F::kBlock) return;
        Transform<F>(ctx->state, ctx->block);
        ctx->count += F::kBlock;
        ctx->used = 0;
    }
    // Full blocks are compressed straight from the caller's memory without passing through the
    // buffer.
    while (left >= F::kBlock) {
        Transform<F>(ctx->state, in);
        ctx->count += F::kBlock;
        in += F::kBlock;
        left -= F::kBlock;
    }
    if (left != 0) std::memcpy(ctx->block, in, left);
    ctx->used = static_cast<uint32_t>(left);
}

// Padding is built in place behind the buffered bytes, so ctx->block must have room for two
// blocks. With 64-byte blocks, 55 buffered bytes still fit in one, as 55 + 1 + 8 = 64, while 56
// need a second.
template <class F>
void Final(typename F::ctx_t* ctx, uint8_t* digest, size_t digestSize) {
    using W = typename F::word_t;
    const uint64_t bytes = ctx->count + ctx->used;
    // A second block when the closing 0x80 and the length do not fit behind the partial block.
    const size_t blocks = ctx->used + 1 + F::kLengthBytes > F::kBlock ? 2 : 1;
    const size_t end = blocks * F::kBlock;
    ctx->block[ctx->used] = 0x80;
    // The buffer may still hold bytes of earlier input here, and the padding must be zero up to
    // the length field.
    std::memset(ctx->block + ctx->used + 1, 0, end - ctx->used - 1);
    // The length in bits, big-endian; its top bits (beyond 64) are the byte count's top three.
    StoreBig<uint64_t>(bytes << 3, ctx->block + end - 8);
    // Only the 16-byte length field has an upper half to fill.
    if (F::kLengthBytes == 16) StoreBig<uint64_t>(bytes >> 61, ctx->block + end - 16);
    for (size_t i = 0; i < blocks; ++i)
        Transform<F>(ctx->state, ctx->block + i * F::kBlock);
    uint8_t full[8 * sizeof(W)];
    for (size_t i = 0; i < 8; ++i)
        StoreBig<W>(ctx->state[i], full + i * sizeof(W));
    // The shorter variants keep the front of the state: 28 of 32 bytes for SHA-224 and 48 of 64
    // for SHA-384. digest must have room for digestSize bytes.
    std::memcpy(digest, full, digestSize);
    std::memset(ctx, 0, sizeof(*ctx));  // nothing of the message stays behind
}

// Init, Update and Final on a local context.
template <class Ctx>
void OneShot(void (*init)(Ctx*), void (*update)(Ctx*, const void*, uint32_t), void (*final)(Ctx*, uint8_t*),
             const void* data, uint32_t length, uint8_t* digest) {
    // Ctx is deduced from the three function pointers, which must therefore belong to the same
    // context type. length has 32 bits, so a message of 4 GiB or more has to be fed through
    // several Update calls instead.
    Ctx ctx;
    init(&ctx);
    update(&ctx, data, length);
    final(&ctx, digest);
}

}  // namespace

// Nothing here records in the context which variant started it, so Update and Final must be called
// from the same variant as Init.
void Sha224Init(sha224_ctx_t* ctx) {
    Init<family256>(ctx, kInit224);
}
void Sha224Update(sha224_ctx_t* ctx, const void* data, uint32_t length) {
    Update<family256>(ctx, data, length);
}
void Sha224Final(sha224_ctx_t* ctx, uint8_t* digest) {
    Final<family256>(ctx, digest, kSha224DigestSize);
}
void Sha224OneShot(const void* data, uint32_t length, uint8_t* digest) {
    OneShot(&Sha224Init, &Sha224Update, &Sha224Final, data, length, digest);
}

void Sha256Init(sha256_ctx_t* ctx) {
    Init<family256>(ctx, kInit256);
}
void Sha256Update(sha256_ctx_t* ctx, const void* data, uint32_t length) {
    Update<family256>(ctx, data, length);
}
void Sha256Final(sha256_ctx_t* ctx, uint8_t* digest) {
    Final<family256>(ctx, digest, kSha256DigestSize);
}
void Sha256OneShot(const void* data, uint32_t length, uint8_t* digest) {
    OneShot(&Sha256Init, &Sha256Update, &Sha256Final, data, length, digest);
}

// Shares the 128-byte blocks and 80 rounds of SHA-512; the starting state and the digest size
// differ.
void Sha384Init(sha384_ctx_t* ctx) {
    Init<family512>(ctx, kInit384);
}
void Sha384Update(sha384_ctx_t* ctx, const void* data, uint32_t length) {
    Update<family512>(ctx, data, length);
}
void Sha384Final(sha384_ctx_t* ctx, uint8_t* digest) {
    Final<family512>(ctx, digest, kSha384DigestSize);
}
void Sha384OneShot(const void* data, uint32_t length, uint8_t* digest) {
    OneShot(&Sha384Init, &Sha384Update, &Sha384Final, data, length, digest);
}

void Sha512Init(sha512_ctx_t* ctx) {
    Init<family512>(ctx, kInit512);
}
void Sha512Update(sha512_ctx_t* ctx, const void* data, uint32_t length) {
    Update<family512>(ctx, data, length);
}
// The digest is the whole state of eight 64-bit words, so nothing is cut off.
void Sha512Final(sha512_ctx_t* ctx, uint8_t* digest) {
    Final<family512>(ctx, digest, kSha512DigestSize);
}
void Sha512OneShot(const void* data, uint32_t length, uint8_t* digest) {
    OneShot(&Sha512Init, &Sha512Update, &Sha512Final, data, length, digest);
}

}  // namespace alglib::sha2
