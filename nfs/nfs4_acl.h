#pragma once

#include <cstdint>
#include <vector>

namespace nfs {

// One NFSv4 access control entry as the ACL buffer lays it out. The values are carried as they
// are, never interpreted.
struct SNfs4Ace {
    uint32_t Type = 0;
    uint32_t Flag = 0;
    uint32_t AccessMask = 0;
    // The principal, zero-filled after the text; a text of 1024 bytes has no terminating zero.
    char Who[1024] = {};
};
static_assert(sizeof(SNfs4Ace) == 1036, "the ACL buffer's record");

using nfs4_aces_t = std::vector<SNfs4Ace>;

// The value of the extended attribute "system.nfs4_acl" (XDR: a count, then per entry type, flag,
// mask and the who string) and the ACL buffer (little-endian: a reserved word, the count, then
// the 1036-byte records). Values from disks and servers are outside input: a count is believed
// only as far as the bytes go. Every failure carries a trace naming the step and the size.
std::vector<char> DecodeNfs4AclXattr(const std::vector<char>& value);
std::vector<char> EncodeNfs4AclXattr(const std::vector<char>& acl);

// A who longer than 1024 bytes fails; bytes after the last entry are ignored.
nfs4_aces_t GetNfs4AcesFromXattr(const std::vector<char>& value);
std::vector<char> MakeXattrFromNfs4Aces(const nfs4_aces_t& aces);
// Exactly 8 + 1036 x count bytes.
std::vector<char> MakeNfs4AclFromAces(const nfs4_aces_t& aces);
// The buffer must hold the records its count promises ("Nfs4 Acl buffer has invalid size. Size:
// [<n>]"); the reserved word may hold anything.
nfs4_aces_t GetNfs4AcesFromAcl(const std::vector<char>& acl);

}  // namespace nfs
