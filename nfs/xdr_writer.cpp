#include "nfs/xdr_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/exc/runtime_exc.h"
#include "io/devices/exact_io.h"
#include "io/devices/io_dev.h"
#include "nfs/xdr_reader.h"

namespace nfs {

namespace {

// SUN RPC constants (RFC 5531).
constexpr uint32_t kCall = 0;
constexpr uint32_t kReply = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kAuthNone = 0;
constexpr uint32_t kAuthSys = 1;
constexpr uint32_t kMsgAccepted = 0;
constexpr uint32_t kMsgDenied = 1;
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kProgMismatch = 2;
constexpr uint32_t kProcUnavail = 3;
constexpr uint32_t kRpcMismatch = 0;
constexpr uint32_t kAuthError = 1;
constexpr uint32_t kAuthTooWeak = 5;
constexpr size_t kMaxAuthSysGroups = 16;
constexpr uint32_t kLastFragment = 0x80000000u;

// Transaction ids of the whole process; the first one handed out is 2.
std::atomic<uint64_t> g_xid{1};

uint32_t NextXid() {
    return static_cast<uint32_t>(g_xid.fetch_add(1) + 1);
}

}  // namespace

uint32_t NetToHost(uint32_t word) {
    return ntohl(word);
}

CXDRWriter::CXDRWriter() {
    std::memset(m_inline, 0, kInline);
    AppendZeros(4);
}

CXDRWriter::~CXDRWriter() {
    if (IsHeap()) std::free(m_heap.data);
}

void CXDRWriter::Grow(size_t needed) {
    if (needed > kHeapMark - 1) throw std::bad_alloc();
    const size_t size = GetSize();
    if (!IsHeap()) {
        if (needed <= kInline) return;
        const size_t capacity = std::max<size_t>(needed, 24);
        auto* data = static_cast<uint8_t*>(std::malloc(capacity));
        if (data == nullptr) throw std::bad_alloc();
        std::memcpy(data, m_inline, size);
        m_heap.data = data;
        m_heap.capacity = capacity;
        m_size = size | kHeapMark;
        return;
    }
    if (needed <= m_heap.capacity) return;
    const size_t capacity = std::max(needed, m_heap.capacity + m_heap.capacity / 2);
    auto* data = static_cast<uint8_t*>(std::realloc(m_heap.data, capacity));
    if (data == nullptr) throw std::bad_alloc();
    m_heap.data = data;
    m_heap.capacity = capacity;
}

void CXDRWriter::Reserve(size_t extra) {
    if (extra > kHeapMark - 1 - GetSize()) throw std::bad_alloc();
    Grow(GetSize() + extra);
}

void CXDRWriter::Append(const void* data, size_t length) {
    if (length == 0) return;
    Reserve(length);
    const size_t size = GetSize();
    std::memcpy(Data() + size, data, length);
    m_size += length;
}

void CXDRWriter::AppendZeros(size_t count) {
    if (count == 0) return;
    Reserve(count);
    std::memset(Data() + GetSize(), 0, count);
    m_size += count;
}

void CXDRWriter::PutUInt(uint32_t value) {
    const uint32_t word = htonl(value);
    Append(&word, sizeof(word));
}

void CXDRWriter::PutUInt64(uint64_t value) {
    uint32_t words[2] = {htonl(static_cast<uint32_t>(value >> 32)), htonl(static_cast<uint32_t>(value))};
    Append(words, sizeof(words));
}

void CXDRWriter::PutString(const std::string& text) {
    PutOpaque(text.c_str(), std::strlen(text.c_str()));
}

void CXDRWriter::PutOpaque(const void* data, size_t length) {
    if (length > kMaxXdrItemLength) throw exc::runtime_exc_t("SUNRPC: Incorrect block size.");
    const size_t fill = (4 - length % 4) % 4;
    Reserve(4 + length + fill);  // one growth, so nothing fails half-way
    PutUInt(static_cast<uint32_t>(length));
    Append(data, length);
    AppendZeros(fill);
}

void CXDRWriter::PutFixedOpaque(const void* data, size_t length) {
    if (length % 4 != 0)
        throw exc::runtime_exc_t(
            "Failed to serialize binary value because it is length is not quantity of 4 (%1).", length);
    Append(data, length);
}

uint32_t CXDRWriter::PutCallHeader(uint32_t program, uint32_t version, uint32_t procedure) {
    const uint32_t xid = NextXid();
    for (uint32_t word : {xid, kCall, kRpcVersion, program, version, procedure, kAuthNone, 0u, kAuthNone, 0u})
        PutUInt(word);
    return xid;
}

uint32_t CXDRWriter::PutCallHeaderAuthSys(uint32_t program, uint32_t version, uint32_t procedure,
                                          const std::string& machineName, uint32_t uid, uint32_t gid,
                                          const std::vector<uint32_t>& groups) {
    if (groups.size() > kMaxAuthSysGroups)
        throw exc::runtime_exc_t("AUTH_SYS credentials carry at most %1 groups, not %2.", kMaxAuthSysGroups,
                                 groups.size());
    // The body in a writer of its own: its header word then holds exactly the body's length.
    CXDRWriter body;
    body.PutUInt(0);  // stamp
    body.PutString(machineName);
    body.PutUInt(uid);
    body.PutUInt(gid);
    body.PutUInt(static_cast<uint32_t>(groups.size()));
    for (uint32_t group : groups)
        body.PutUInt(group);
    std::vector<char> credential;
    body.Finish(credential, false);

    const uint32_t xid = NextXid();
    for (uint32_t word : {xid, kCall, kRpcVersion, program, version, procedure, kAuthSys})
        PutUInt(word);
    PutFixedOpaque(credential.data(), credential.size());
    PutUInt(kAuthNone);
    PutUInt(0);
    return xid;
}

void CXDRWriter::PutAcceptedSuccessReply() {
    for (uint32_t word : {kReply, kMsgAccepted, kAuthNone, 0u, kSuccess})
        PutUInt(word);
}

void CXDRWriter::PutProcUnavailReply() {
    for (uint32_t word : {kReply, kMsgAccepted, kAuthNone, 0u, kProcUnavail})
        PutUInt(word);
}

void CXDRWriter::PutProgMismatchReply(uint32_t low, uint32_t high) {
    for (uint32_t word : {kReply, kMsgAccepted, kAuthNone, 0u, kProgMismatch, low, high})
        PutUInt(word);
}

void CXDRWriter::PutAuthTooWeakReply() {
    for (uint32_t word : {kReply, kMsgDenied, kAuthError, kAuthTooWeak})
        PutUInt(word);
}

void CXDRWriter::PutRpcMismatchReply() {
    for (uint32_t word : {kReply, kMsgDenied, kRpcMismatch, kRpcVersion, kRpcVersion})
        PutUInt(word);
}

uint32_t CXDRWriter::RecordMark(bool last) const {
    const size_t size = GetSize();
    if (size < 4 || size % 4 != 0 || size - 4 >= kLastFragment)
        throw exc::runtime_exc_t("Invalid length of the XDR stream: \"%1\".", size);
    const uint32_t length = static_cast<uint32_t>(size - 4);
    return htonl(last ? (length | kLastFragment) : length);
}

void CXDRWriter::Finish(std::vector<char>& out, bool last) const {
    const uint32_t mark = RecordMark(last);
    out.resize(GetSize());
    std::memcpy(out.data(), GetBuffer(), GetSize());
    std::memcpy(out.data(), &mark, sizeof(mark));
}

void CXDRWriter::Send(const boost::shared_ptr<io::io_dev_t>& device, bool last) const {
    const uint32_t mark = RecordMark(last);
    io::WriteExactlyTo(*device, &mark, sizeof(mark));
    if (GetSize() > 4) io::WriteExactlyTo(*device, GetBuffer() + 4, GetSize() - 4);
}

uint32_t CXDRWriter::GetXid() const {
    if (GetSize() < 8) throw exc::runtime_exc_t("Invalid length of the XDR stream: \"%1\".", GetSize());
    uint32_t word = 0;
    std::memcpy(&word, GetBuffer() + 4, sizeof(word));
    return word;
}

}  // namespace nfs
