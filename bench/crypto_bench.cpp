// The digest code against OpenSSL doing the same work, as ratios in one run (ours / OpenSSL: below 1
// is faster).
//
//   sha224 .. sha512   our plain SHA-2 one-shots against EVP_Digest on 1 MiB buffers, in MB/s
//   md5 engine         one CMd5LiteDigestEngine per 100-byte entry (fetch, init, update, final), as
//                      the directory enumerator hashes ACLs, against the EVP_Digest one-shot
//   md5 per call       COpenSslModule::CalcMd5 on 64-byte inputs (the module keeps the algorithm it
//                      fetched first), against EVP_Digest with an EVP_MD fetched once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "crypto/alglib/md5_lite_digest_engine.h"
#include "crypto/alglib/sha2.h"
#include "crypto/openssl/openssl_handles.h"
#include "crypto/openssl/openssl_module.h"

namespace {

volatile uint8_t g_sink = 0;  // keeps the results alive

// A row of MB/s (bytes per call given) or of microseconds per call, and the CPU time per call.
void Row(const char* what, const bench::call_time_t& ours, const bench::call_time_t& theirs, double bytes) {
    if (bytes > 0)
        std::printf("%-14s %12.1f %12.1f %8.3f   MB/s    %10.3f %10.3f\n", what, bytes / ours.seconds / 1e6,
                    bytes / theirs.seconds / 1e6, ours.seconds / theirs.seconds, ours.cpuSeconds * 1e6,
                    theirs.cpuSeconds * 1e6);
    else
        std::printf("%-14s %12.4f %12.4f %8.3f   us/call %10.4f %10.4f\n", what, ours.seconds * 1e6,
                    theirs.seconds * 1e6, ours.seconds / theirs.seconds, ours.cpuSeconds * 1e6,
                    theirs.cpuSeconds * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line("crypto_bench",
                               "SHA-224/256/384/512 of 1 MiB, one MD5 engine per 100-byte entry and the "
                               "module's MD5 of 64 bytes,\nagainst OpenSSL's EVP_Digest with the algorithm "
                               "fetched once.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    using namespace alglib::sha2;
    const auto module = crypto::openssl::COpenSslModule::Instance();
    std::vector<uint8_t> mib(1 << 20);
    for (size_t i = 0; i < mib.size(); ++i)
        mib[i] = static_cast<uint8_t>(i * 131 + 7);
    std::printf("%-14s %12s %12s %8s   %-7s %10s %10s\n", "digest", "ours", "OpenSSL", "ratio", "unit",
                "ours CPU", "OpenSSL CPU");
    std::printf("%-14s %12s %12s %8s   %-7s %10s %10s\n", "", "", "", "", "", "us/call", "us/call");

    struct sha_t {
        const char* name;
        void (*oneShot)(const void*, uint32_t, uint8_t*);
    };
    const sha_t shas[] = {{"SHA224", &Sha224OneShot},
                          {"SHA256", &Sha256OneShot},
                          {"SHA384", &Sha384OneShot},
                          {"SHA512", &Sha512OneShot}};
    for (const sha_t& sha : shas) {
        const crypto::openssl::md_ptr_t md(EVP_MD_fetch(nullptr, sha.name, "fips=no"));
        uint8_t digest[64];
        const auto [ours, theirs] = bench::MedianCallTimesByTurns(
            5, std::chrono::milliseconds(50),
            [&] {
                sha.oneShot(mib.data(), static_cast<uint32_t>(mib.size()), digest);
                g_sink = g_sink + digest[0];
            },
            [&] {
                EVP_Digest(mib.data(), mib.size(), digest, nullptr, md.get(), nullptr);
                g_sink = g_sink + digest[0];
            });
        Row(sha.name, ours, theirs, static_cast<double>(mib.size()));
    }

    const crypto::openssl::md_ptr_t md5(EVP_MD_fetch(nullptr, "MD5", "fips=no"));
    uint8_t digest[16];
    const auto [engine, oneShot] = bench::MedianCallTimesByTurns(
        5, std::chrono::milliseconds(50),
        [&] {
            alglib::calc::CMd5LiteDigestEngine entry;
            entry.Update(mib.data(), 100);
            g_sink = g_sink + entry.Final()[0];
        },
        [&] {
            EVP_Digest(mib.data(), 100, digest, nullptr, md5.get(), nullptr);
            g_sink = g_sink + digest[0];
        });
    Row("md5 engine", engine, oneShot, 0);

    const cnt::byte_array_t input(reinterpret_cast<const char*>(mib.data()), 64);
    const auto [perCall, cached] = bench::MedianCallTimesByTurns(
        5, std::chrono::milliseconds(50), [&] { g_sink = g_sink + (*module->CalcMd5(input))[0]; },
        [&] {
            EVP_Digest(mib.data(), 64, digest, nullptr, md5.get(), nullptr);
            g_sink = g_sink + digest[0];
        });
    Row("md5 per call", perCall, cached, 0);
    return 0;
}
