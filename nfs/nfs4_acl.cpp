/*
 * Converts NFSv4 access lists between two byte layouts, with a vector of entries as the common
 * middle form. One layout is the big-endian XDR value of the extended attribute, the other a
 * little-endian buffer of fixed-size records. Each conversion is a pair of steps: parse one layout
 * into entries, then build the other from them. The functions share no state, and a failing step
 * rethrows with its own name and input size added to the message.
 */
#include "nfs/nfs4_acl.h"

#include <cstring>
#include <exception>
#include <string>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/little_endian.h"
#include "nfs/xdr_reader.h"
#include "nfs/xdr_writer.h"

namespace nfs {

namespace {

// The reserved word and the count take 4 bytes each, so the count sits at offset 4 and the first
// record at offset 8.
constexpr size_t kAclHeader = 8;
constexpr size_t kWhoSize = sizeof(SNfs4Ace::Who);

// Little-endian, as the records themselves are laid out in memory on this platform; the
// attribute's bytes are kept as chars.
void PutLe32(char* at, uint32_t value) {
    util::WriteLittleEndian32(reinterpret_cast<uint8_t*>(at), value);
}

uint32_t GetLe32(const char* at) {
    return util::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(at));
}

}  // namespace

nfs4_aces_t GetNfs4AcesFromXattr(const std::vector<char>& value) {
    try {
        // The reader gets its own copy, so the caller's value is untouched.
        CXDRReader reader{std::vector<char>(value)};
        const uint32_t count = reader.UInt();
        nfs4_aces_t aces;  // grows entry by entry: the count alone reserves nothing
        // A count larger than the data ends here by exception: the read that finds no bytes left
        // throws, and the entries collected so far are dropped.
        for (uint32_t i = 0; i < count; ++i) {
            SNfs4Ace ace;
            ace.Type = reader.UInt();
            ace.Flag = reader.UInt();
            ace.AccessMask = reader.UInt();
            const std::string who = reader.String();
            // This must come before the copy below, because the who length is taken from the input
            // while the target array is fixed at 1024 bytes. Exactly 1024 is accepted and leaves
            // no terminating zero.
            if (who.size() > kWhoSize)
                throw exc::runtime_exc_t(
                    "Nfs4 Acl in the extended attribute has an invalid trustee length. Who: [{}]", who);
            std::memcpy(ace.Who, who.data(), who.size());
            aces.push_back(ace);
        }
        return aces;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to get nfs4 aces from the extended attribute. Attribute value size: [{}]", value.size(),
            e);
    }
}

std::vector<char> MakeXattrFromNfs4Aces(const nfs4_aces_t& aces) {
    try {
        CXDRWriter writer;
        writer.PutUInt(static_cast<uint32_t>(aces.size()));
        for (const SNfs4Ace& ace : aces) {
            writer.PutUInt(ace.Type);
            writer.PutUInt(ace.Flag);
            writer.PutUInt(ace.AccessMask);
            // The bounded length stops at the first zero byte or at 1024, so a full, unterminated
            // who is written whole. "user1" becomes a length of 5, the text and 3 padding bytes,
            // which makes a one-entry value 4 + 12 + 4 + 8 = 28 bytes.
            writer.PutOpaque(ace.Who, ::strnlen(ace.Who, kWhoSize));
        }
        std::vector<char> out;
        writer.Finish(out, true);
        out.erase(out.begin(), out.begin() + 4);  // the record mark is no part of the value
        return out;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to make extended attribute value from nfs4 aces. Number of aces: [{}]",
                              aces.size(), e);
    }
}

std::vector<char> MakeNfs4AclFromAces(const nfs4_aces_t& aces) {
    try {
        if (aces.size() > UINT32_MAX) throw exc::runtime_exc_t("Too many nfs4 aces: [{}]", aces.size());
        // Zero-filling also sets the reserved word, which nothing below writes.
        std::vector<char> acl(kAclHeader + sizeof(SNfs4Ace) * aces.size(), 0);
        PutLe32(acl.data() + 4, static_cast<uint32_t>(aces.size()));
        char* record = acl.data() + kAclHeader;
        for (const SNfs4Ace& ace : aces) {
            PutLe32(record, ace.Type);
            PutLe32(record + 4, ace.Flag);
            PutLe32(record + 8, ace.AccessMask);
            // The whole array is copied, trailing zeros included, so the record stays 1036 bytes
            // whatever the text length.
            std::memcpy(record + 12, ace.Who, kWhoSize);
            record += sizeof(SNfs4Ace);
        }
        return acl;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to make nfs4 acl from nfs4 aces. Number of aces: [{}]", aces.size(), e);
    }
}

nfs4_aces_t GetNfs4AcesFromAcl(const std::vector<char>& acl) {
    try {
        // Besides making the count readable, this keeps the unsigned subtraction below from
        // wrapping around.
        if (acl.size() < kAclHeader)
            throw exc::runtime_exc_t("Nfs4 Acl buffer has invalid size. Size: [{}]", acl.size());
        const uint32_t count = GetLe32(acl.data() + 4);
        // A damaged count is refused before anything is allocated for it.
        if ((acl.size() - kAclHeader) / sizeof(SNfs4Ace) < count)
            throw exc::runtime_exc_t("Nfs4 Acl buffer has invalid size. Size: [{}]", acl.size());
        // The division above has shown that the records fit, so the loop can read without further
        // bounds checks. Bytes after the last counted record are ignored.
        nfs4_aces_t aces(count);
        const char* record = acl.data() + kAclHeader;
        for (SNfs4Ace& ace : aces) {
            ace.Type = GetLe32(record);
            ace.Flag = GetLe32(record + 4);
            ace.AccessMask = GetLe32(record + 8);
            std::memcpy(ace.Who, record + 12, kWhoSize);
            record += sizeof(SNfs4Ace);
        }
        return aces;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get aces from nfs4 acl buffer. Buffer size: [{}]", acl.size(), e);
    }
}

std::vector<char> DecodeNfs4AclXattr(const std::vector<char>& value) {
    return MakeNfs4AclFromAces(GetNfs4AcesFromXattr(value));
}

std::vector<char> EncodeNfs4AclXattr(const std::vector<char>& acl) {
    return MakeXattrFromNfs4Aces(GetNfs4AcesFromAcl(acl));
}

}  // namespace nfs
