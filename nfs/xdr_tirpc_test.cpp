// Our XDR values, call headers, replies and record marks against libtirpc, which owns the format
// on this machine: what one side writes, the other reads.

#include <gtest/gtest.h>
#include <rpc/rpc.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfs/testing/xdr_bytes.h"
#include "nfs/xdr_reader.h"
#include "nfs/xdr_writer.h"

namespace {

using nfstest::Payload;

using nfs::CXDRReader;
using nfs::CXDRWriter;

// A decoding XDR over a copy of the bytes.
class CTirpcDecoder {
public:
    // xdrmem_create keeps the pointer it is given, so the bytes must live as long as the stream.
    // For the same reason this object should not be copied: the copy's xdr would still point into
    // the first one's bytes.
    explicit CTirpcDecoder(const std::vector<char>& bytes) : m_bytes(bytes) {
        xdrmem_create(&xdr, m_bytes.data(), static_cast<u_int>(m_bytes.size()), XDR_DECODE);
    }
    ~CTirpcDecoder() { xdr_destroy(&xdr); }
    u_int Position() { return xdr_getpos(&xdr); }
    XDR xdr;

private:
    std::vector<char> m_bytes;
};

// An encoding XDR over a buffer of its own.
class CTirpcEncoder {
public:
    // The 64 KB do not grow; an encoding call that finds no room returns false.
    CTirpcEncoder() : m_bytes(1 << 16) {
        xdrmem_create(&xdr, m_bytes.data(), static_cast<u_int>(m_bytes.size()), XDR_ENCODE);
    }
    ~CTirpcEncoder() { xdr_destroy(&xdr); }
    std::vector<char> Bytes() {
        // Only the part written so far, as the stream's position tells; the rest of the buffer is
        // unused.
        return std::vector<char>(m_bytes.begin(), m_bytes.begin() + xdr_getpos(&xdr));
    }
    XDR xdr;

private:
    std::vector<char> m_bytes;
};

// Five bytes, so that the item needs fill.
const std::vector<char> kBlob = {'\x01', '\x02', '\x03', '\x04', '\x05'};
// Eight bytes, as PutFixedOpaque takes only multiples of 4; there is no closing zero.
const char kFixed[8] = {'f', 'i', 'x', 'e', 'd', '!', '!', '!'};

// Puts the same five values through both encoders and compares the bytes, then lets each side
// decode what the other wrote.
TEST(XdrTirpcTest, ValuesBothWays) {
    CXDRWriter writer;
    writer.PutUInt(0xDEADBEEF);
    writer.PutUInt64(0x0123456789ABCDEFULL);
    writer.PutString("hello, rpc");
    writer.PutOpaque(kBlob);
    writer.PutFixedOpaque(kFixed, sizeof(kFixed));

    CTirpcEncoder encoder;
    // The xdr_ functions serve encoding and decoding alike and so take pointers to non-const data;
    // hence the local copies of the constants.
    u_int word = 0xDEADBEEF;
    u_quad_t hyper = 0x0123456789ABCDEFULL;
    char text[] = "hello, rpc";
    char* textPointer = text;
    std::vector<char> blob = kBlob;
    char* blobPointer = blob.data();
    u_int blobSize = static_cast<u_int>(blob.size());
    char fixed[8];
    std::memcpy(fixed, kFixed, sizeof(fixed));
    ASSERT_TRUE(xdr_u_int(&encoder.xdr, &word));
    ASSERT_TRUE(xdr_u_hyper(&encoder.xdr, &hyper));
    // 1024 is the longest text accepted, not a size that is written.
    ASSERT_TRUE(xdr_string(&encoder.xdr, &textPointer, 1024));
    ASSERT_TRUE(xdr_bytes(&encoder.xdr, &blobPointer, &blobSize, 1024));
    ASSERT_TRUE(xdr_opaque(&encoder.xdr, fixed, sizeof(fixed)));
    const std::vector<char> theirs = encoder.Bytes();
    EXPECT_EQ(Payload(writer), theirs);

    // What libtirpc wrote, our reader reads.
    CXDRReader reader{std::vector<char>(theirs)};
    EXPECT_EQ(reader.UInt(), 0xDEADBEEFu);
    EXPECT_EQ(reader.UInt64(), 0x0123456789ABCDEFULL);
    EXPECT_EQ(reader.String(), "hello, rpc");
    std::vector<char> opaque;
    reader.Opaque(opaque);
    EXPECT_EQ(opaque, kBlob);
    char fixedBack[8];
    reader.FixedOpaque(sizeof(fixedBack), fixedBack);
    EXPECT_EQ(std::memcmp(fixedBack, kFixed, sizeof(kFixed)), 0);
    // No byte may be left over, which also checks the fill that was skipped after the text and the
    // blob.
    EXPECT_EQ(reader.GetPosition(), theirs.size());

    // What we wrote, libtirpc reads.
    CTirpcDecoder decoder(Payload(writer));
    u_int wordBack = 0;
    u_quad_t hyperBack = 0;
    // A null pointer makes libtirpc allocate the memory while decoding; the text and the blob are
    // therefore freed at the end.
    char* textBack = nullptr;
    char* blobBack = nullptr;
    u_int blobBackSize = 0;
    char fixedRead[8];
    ASSERT_TRUE(xdr_u_int(&decoder.xdr, &wordBack));
    ASSERT_TRUE(xdr_u_hyper(&decoder.xdr, &hyperBack));
    ASSERT_TRUE(xdr_string(&decoder.xdr, &textBack, 1024));
    ASSERT_TRUE(xdr_bytes(&decoder.xdr, &blobBack, &blobBackSize, 1024));
    ASSERT_TRUE(xdr_opaque(&decoder.xdr, fixedRead, sizeof(fixedRead)));
    EXPECT_EQ(wordBack, 0xDEADBEEFu);
    EXPECT_EQ(hyperBack, 0x0123456789ABCDEFULL);
    EXPECT_STREQ(textBack, "hello, rpc");
    EXPECT_EQ(std::vector<char>(blobBack, blobBack + blobBackSize), kBlob);
    EXPECT_EQ(std::memcmp(fixedRead, kFixed, sizeof(kFixed)), 0);
    EXPECT_EQ(decoder.Position(), Payload(writer).size());
    ::free(textBack);
    ::free(blobBack);
}

// Decodes a call message with room for its credential and verifier bodies.
struct SDecodedCall {
    // The body bases are set before decoding, so libtirpc copies the credential and verifier into
    // the arrays here instead of allocating. The pointers lead into this very object, so it has to
    // stay where it was made.
    explicit SDecodedCall(const std::vector<char>& payload) : decoder(payload) {
        msg.rm_call.cb_cred.oa_base = cred;
        msg.rm_call.cb_verf.oa_base = verf;
        ok = xdr_callmsg(&decoder.xdr, &msg);
    }
    CTirpcDecoder decoder;
    rpc_msg msg{};
    char cred[MAX_AUTH_BYTES];
    char verf[MAX_AUTH_BYTES];
    bool ok = false;
};

// Checks the header without a credential first, then AUTH_SYS ones, whose body is also compared
// byte by byte with libtirpc's own encoding.
TEST(XdrTirpcTest, CallHeadersAreWhatLibtirpcDecodes) {
    CXDRWriter none;
    const uint32_t xid = none.PutCallHeader(100003, 4, 1);
    // The mark belongs to the transport, and xdr_callmsg expects the transaction id first, so only
    // the payload is passed.
    SDecodedCall plain(Payload(none));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.msg.rm_xid, xid);
    EXPECT_EQ(plain.msg.rm_direction, CALL);
    EXPECT_EQ(plain.msg.rm_call.cb_rpcvers, 2u);
    EXPECT_EQ(plain.msg.rm_call.cb_prog, 100003u);
    EXPECT_EQ(plain.msg.rm_call.cb_vers, 4u);
    EXPECT_EQ(plain.msg.rm_call.cb_proc, 1u);
    EXPECT_EQ(plain.msg.rm_call.cb_cred.oa_flavor, AUTH_NONE);
    EXPECT_EQ(plain.msg.rm_call.cb_cred.oa_length, 0u);
    EXPECT_EQ(plain.msg.rm_call.cb_verf.oa_flavor, AUTH_NONE);
    // Everything was used: six words, then flavor and length 0 for credential and verifier, 40
    // bytes.
    EXPECT_EQ(plain.decoder.Position(), Payload(none).size());

    // The names cover fill (14 letters and 2 bytes), no fill (4 letters) and no text; the groups
    // cover some, none and 16, the most the writer takes.
    const struct {
        std::string machine;
        uint32_t uid, gid;
        std::vector<uint32_t> groups;
    } identities[] = {
        {"client.example", 1000, 100, {4, 24, 27}},
        {"abcd", 0, 0, {}},
        {"", 65534, 65534, std::vector<uint32_t>(16, 7)},
    };
    for (const auto& id : identities) {
        CXDRWriter sys;
        const uint32_t sysXid = sys.PutCallHeaderAuthSys(100005, 3, 2, id.machine, id.uid, id.gid, id.groups);
        SDecodedCall call(Payload(sys));
        ASSERT_TRUE(call.ok) << id.machine;
        EXPECT_EQ(call.msg.rm_xid, sysXid);
        EXPECT_EQ(call.msg.rm_call.cb_prog, 100005u);
        EXPECT_EQ(call.msg.rm_call.cb_cred.oa_flavor, AUTH_SYS);
        EXPECT_EQ(call.msg.rm_call.cb_verf.oa_flavor, AUTH_NONE);
        // A wrong credential length would move the verifier and show up here or in the flavor
        // above.
        EXPECT_EQ(call.decoder.Position(), Payload(sys).size());

        std::vector<gid_t> gids(id.groups.begin(), id.groups.end());
        std::string machine = id.machine;
        authunix_parms parms{};
        // The bytes can only be equal if the writer puts 0 as the stamp as well.
        parms.aup_time = 0;
        parms.aup_machname = machine.data();
        parms.aup_uid = id.uid;
        parms.aup_gid = id.gid;
        parms.aup_len = static_cast<u_int>(gids.size());
        parms.aup_gids = gids.data();
        CTirpcEncoder encoder;
        ASSERT_TRUE(xdr_authunix_parms(&encoder.xdr, &parms));
        // xdr_callmsg leaves the credential body undecoded, so its bytes can be compared directly.
        // For the first identity they are 48: stamp 4, name 4 + 16, user 4, group 4, count 4 and
        // three groups 12.
        EXPECT_EQ(std::vector<char>(call.cred, call.cred + call.msg.rm_call.cb_cred.oa_length),
                  encoder.Bytes())
            << id.machine;
    }
}

// The results of the replies here: none.
bool_t NoResults(XDR*, ...) {
    // xdr_replymsg calls this for a successful reply, and FALSE would make the whole decoding
    // fail.
    return TRUE;
}

// Decodes a reply message. The verifier's buffer and the results function have to be set before
// the call, when it is not yet known whether the reply was accepted; a denied one uses neither.
struct SDecodedReply {
    explicit SDecodedReply(const std::vector<char>& payload) : decoder(payload) {
        msg.acpted_rply.ar_verf.oa_base = verf;
        msg.acpted_rply.ar_results.where = nullptr;
        msg.acpted_rply.ar_results.proc = NoResults;
        ok = xdr_replymsg(&decoder.xdr, &msg);
    }
    CTirpcDecoder decoder;
    rpc_msg msg{};
    char verf[MAX_AUTH_BYTES];
    bool ok = false;
};

TEST(XdrTirpcTest, RepliesAreWhatLibtirpcDecodes) {
    // The reply methods write what follows the transaction id, so the id is put first, as a server
    // would echo it from the call.
    auto reply = [](auto&& put) {
        CXDRWriter writer;
        writer.PutUInt(0x01020304);  // the call's xid
        put(writer);
        return Payload(writer);
    };
    {
        SDecodedReply r(reply([](CXDRWriter& w) { w.PutAcceptedSuccessReply(); }));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.msg.rm_xid, 0x01020304u);
        EXPECT_EQ(r.msg.rm_direction, REPLY);
        EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_ACCEPTED);
        EXPECT_EQ(r.msg.acpted_rply.ar_verf.oa_flavor, AUTH_NONE);
        EXPECT_EQ(r.msg.acpted_rply.ar_stat, SUCCESS);
    }
    {
        SDecodedReply r(reply([](CXDRWriter& w) { w.PutProcUnavailReply(); }));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.msg.acpted_rply.ar_stat, PROC_UNAVAIL);
    }
    {
        SDecodedReply r(reply([](CXDRWriter& w) { w.PutProgMismatchReply(3, 4); }));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.msg.acpted_rply.ar_stat, PROG_MISMATCH);
        // After this status the reply carries the lowest and the highest program version served,
        // in that order.
        EXPECT_EQ(r.msg.acpted_rply.ar_vers.low, 3u);
        EXPECT_EQ(r.msg.acpted_rply.ar_vers.high, 4u);
    }
    {
        SDecodedReply r(reply([](CXDRWriter& w) { w.PutAuthTooWeakReply(); }));
        ASSERT_TRUE(r.ok);
        // A denied reply has no verifier; the reason follows the status at once, so the fields are
        // read from rjcted_rply.
        EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_DENIED);
        EXPECT_EQ(r.msg.rjcted_rply.rj_stat, AUTH_ERROR);
        EXPECT_EQ(r.msg.rjcted_rply.rj_why, AUTH_TOOWEAK);
    }
    {
        SDecodedReply r(reply([](CXDRWriter& w) { w.PutRpcMismatchReply(); }));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_DENIED);
        EXPECT_EQ(r.msg.rjcted_rply.rj_stat, RPC_MISMATCH);
        // Lowest and highest RPC version are the same, as only version 2 is spoken.
        EXPECT_EQ(r.msg.rjcted_rply.rj_vers.low, 2u);
        EXPECT_EQ(r.msg.rjcted_rply.rj_vers.high, 2u);
    }
}

// The write callback of libtirpc's record stream. It appends, as a record may arrive in several
// pieces, and returns the full length because a smaller number counts as a failed write.
int CollectRecord(void* handle, void* data, int length) {
    auto* out = static_cast<std::vector<char>*>(handle);
    out->insert(out->end(), static_cast<char*>(data), static_cast<char*>(data) + length);
    return length;
}

TEST(XdrTirpcTest, RecordMarksAreLibtirpcs) {
    // From an empty record, which is a mark alone, to 300 words: 1200 bytes, whose length 0x04B0
    // fills more than one byte of the mark.
    for (uint32_t words : {0u, 1u, 5u, 300u}) {
        CXDRWriter writer;
        std::vector<char> theirs;
        XDR xdr;
        // Sizes of 0 choose the library's default buffers. The read callback is null, since this
        // stream only encodes.
        xdrrec_create(&xdr, 0, 0, &theirs, nullptr, CollectRecord);
        // xdrrec_create leaves the direction to the caller, so it must be set before the first
        // value.
        xdr.x_op = XDR_ENCODE;
        for (uint32_t i = 0; i < words; ++i) {
            writer.PutUInt(i * 7919);
            u_int value = i * 7919;
            ASSERT_TRUE(xdr_u_int(&xdr, &value));
        }
        // TRUE sends the record at once; until then its bytes may still sit in the stream's buffer
        // and not in theirs.
        ASSERT_TRUE(xdrrec_endofrecord(&xdr, TRUE));
        xdr_destroy(&xdr);
        std::vector<char> ours;
        writer.Finish(ours, true);
        // Compares whole frames, so the mark's flag and length are tested along with the words.
        EXPECT_EQ(ours, theirs) << words << " words";
    }
}

}  // namespace
