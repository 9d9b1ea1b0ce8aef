// XDR: a SUN RPC call header with a 1 KiB opaque argument, encoded and decoded by our codec and by
// libtirpc's xdrmem stream, as operations per second and their ratio in one run.
//
//   encode   ours: a new CXDRWriter sized once with Reserve, PutCallHeader, PutOpaque, Finish into a
//            reused vector;
//            libtirpc: xdrmem_create over a reused buffer, xdr_callmsg (AUTH_NONE), xdr_bytes
//   decode   ours: a CXDRReader over a copy of the frame (a reader owns its bytes), ParseCallHeader,
//            Opaque;
//            libtirpc: xdrmem_create over the frame, xdr_callmsg, xdr_bytes into a reused buffer
//
// Ratio = our time per call / libtirpc's: below 1 means faster than libtirpc.

#include <rpc/rpc.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "nfs/xdr_reader.h"
#include "nfs/xdr_writer.h"

namespace {

constexpr uint32_t kProgram = 100003;
constexpr uint32_t kVersion = 3;
constexpr uint32_t kProcedure = 7;

volatile uint64_t g_sink = 0;  // keeps the results alive

void Row(const char* operation, const bench::call_time_t& ours, const bench::call_time_t& theirs) {
    std::printf("%-8s %14.0f %14.0f %8.3f %12.1f %12.1f\n", operation, 1.0 / ours.seconds,
                1.0 / theirs.seconds, ours.seconds / theirs.seconds, ours.cpuSeconds * 1e9,
                theirs.cpuSeconds * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line(
        "xdr_bench",
        "An RPC call header with a 1 KiB argument encoded and decoded by our XDR codec, "
        "against libtirpc's\nxdrmem stream doing the same.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::vector<char> argument(1024);
    for (size_t i = 0; i < argument.size(); ++i)
        argument[i] = static_cast<char>(i * 31);

    std::vector<char> ourFrame;
    const auto encodeOurs = [&] {
        nfs::CXDRWriter writer;
        writer.Reserve(64 + argument.size());
        writer.PutCallHeader(kProgram, kVersion, kProcedure);
        writer.PutOpaque(argument);
        writer.Finish(ourFrame, true);
        g_sink = g_sink + ourFrame.size();
    };

    std::vector<char> tirpcBuffer(4096);
    u_int tirpcSize = 0;
    uint32_t xid = 1;
    const auto encodeTirpc = [&] {
        XDR xdr;
        xdrmem_create(&xdr, tirpcBuffer.data(), static_cast<u_int>(tirpcBuffer.size()), XDR_ENCODE);
        rpc_msg msg{};
        msg.rm_xid = ++xid;
        msg.rm_direction = CALL;
        msg.rm_call.cb_rpcvers = 2;
        msg.rm_call.cb_prog = kProgram;
        msg.rm_call.cb_vers = kVersion;
        msg.rm_call.cb_proc = kProcedure;
        msg.rm_call.cb_cred = _null_auth;
        msg.rm_call.cb_verf = _null_auth;
        char* data = argument.data();
        u_int size = static_cast<u_int>(argument.size());
        if (!xdr_callmsg(&xdr, &msg) || !xdr_bytes(&xdr, &data, &size, 4096)) std::abort();
        tirpcSize = xdr_getpos(&xdr);
        xdr_destroy(&xdr);
        g_sink = g_sink + tirpcSize;
    };
    const auto [oursEncode, tirpcEncode] =
        bench::MedianCallTimesByTurns(5, std::chrono::milliseconds(50), encodeOurs, encodeTirpc);

    // Both decoders read the same call frame (without the record mark, which xdrmem does not know).
    const std::vector<char> frame(ourFrame.begin() + 4, ourFrame.end());
    std::vector<char> ourArgument;
    const auto decodeOurs = [&] {
        nfs::CXDRReader reader{std::vector<char>(frame)};
        nfs::SRpcCallHeader header;
        reader.ParseCallHeader(header);
        reader.Opaque(ourArgument);
        g_sink = g_sink + header.Xid + ourArgument.size();
    };

    std::vector<char> theirArgument(4096);
    std::vector<char> tirpcFrame = frame;
    const auto decodeTirpc = [&] {
        XDR xdr;
        xdrmem_create(&xdr, tirpcFrame.data(), static_cast<u_int>(tirpcFrame.size()), XDR_DECODE);
        rpc_msg msg{};
        char cred[MAX_AUTH_BYTES];
        char verf[MAX_AUTH_BYTES];
        msg.rm_call.cb_cred.oa_base = cred;
        msg.rm_call.cb_verf.oa_base = verf;
        char* data = theirArgument.data();
        u_int size = 0;
        if (!xdr_callmsg(&xdr, &msg) || !xdr_bytes(&xdr, &data, &size, 4096)) std::abort();
        xdr_destroy(&xdr);
        g_sink = g_sink + msg.rm_xid + size;
    };
    const auto [oursDecode, tirpcDecode] =
        bench::MedianCallTimesByTurns(5, std::chrono::milliseconds(50), decodeOurs, decodeTirpc);

    if (std::memcmp(ourArgument.data(), argument.data(), argument.size()) != 0 ||
        std::memcmp(theirArgument.data(), argument.data(), argument.size()) != 0) {
        std::fprintf(stderr, "the decoded arguments differ from the encoded one\n");
        return 1;
    }
    std::printf("%-8s %14s %14s %8s %12s %12s\n", "", "ours ops/s", "libtirpc ops/s", "ratio", "ours CPU ns",
                "tirpc CPU ns");
    Row("encode", oursEncode, tirpcEncode);
    Row("decode", oursDecode, tirpcDecode);
    return 0;
}
