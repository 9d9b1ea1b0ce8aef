/*
 * Compares CalcAclHash with hashes that a Python script works out by itself from the same paths.
 * The first test runs paths, file-system types and modes in every combination against the real
 * file system; the second replaces the system calls to serve an NFSv4 attribute made up by another
 * script. PythonHashes answers in the order asked, so the same index stands for the same case in
 * both lists. The tests need python3, and the first also needs the right to change a file's owner.
 */
#include "fs/lindir/acl_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/lindir/entry_info.h"
#include "fs/lindir/testing/fill.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::lindir::SEntryInfo;
using lindirtest::Fill;

// The hashes as the documented byte sequence gives them, from python3's struct, os and hashlib alone:
// one line "path aclMode fsType aclHex" per hash asked ("-" for no hash). aclHex is the ACL buffer of
// an NFSv4 attribute that the path has (type 2), "-" when it has none.
const char* const kPythonHashes = R"(
import base64, hashlib, os, stat, struct, sys
for line in sys.stdin:
    path, acl_mode, fs_type, acl_hex = line.rsplit(' ', 3)
    acl_mode, fs_type, acl_hex = int(acl_mode), int(fs_type), acl_hex.strip()
    st = os.lstat(path)
    if not (acl_mode == 1 or (acl_mode == 2 and stat.S_ISDIR(st.st_mode))):
        print('-')
        continue
    if fs_type == 0:
        names = os.listxattr(path, follow_symlinks=False)
        data = struct.pack('<I', len(names))
        for n in names:
            v = os.getxattr(path, n, follow_symlinks=False)
            data += struct.pack('<I', len(n.encode())) + n.encode() + struct.pack('<I', len(v)) + v
        data += struct.pack('<QQQ', st.st_uid, st.st_gid, st.st_mode)
    elif fs_type == 2:
        data = bytes(16) + struct.pack('<I', st.st_mode & 0o777) + (bytes.fromhex(acl_hex) if acl_hex != '-' else b'')
    else:
        data = struct.pack('<QQI', st.st_uid, st.st_gid, st.st_mode & 0o777)
    print(base64.b64encode(hashlib.md5(data).digest()).decode())
)";

struct HashAsked {
    std::string path;
    int aclMode;
    int fsType;
    std::string aclHex = "-";
};

// Sends one line per case and reads one line back for each. The script splits a line from its
// right end, so a path may hold spaces but not a newline.
std::vector<std::string> PythonHashes(const std::vector<HashAsked>& asked) {
    std::string input;
    for (const HashAsked& a : asked)
        input +=
            a.path + " " + std::to_string(a.aclMode) + " " + std::to_string(a.fsType) + " " + a.aclHex + "\n";
    const auto result = testsupport::RunPython(kPythonHashes, {}, input);
    // The ASSERT macros return without a value, so a function with a result has to use EXPECT and
    // carry on.
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> hashes;
    for (size_t at = 0; at < result.out.size();) {
        const size_t end = result.out.find('\n', at);
        const std::string hash = result.out.substr(at, end - at);
        // "-" becomes an empty string, to match the aclHash of a fresh record that was not hashed.
        hashes.push_back(hash == "-" ? "" : hash);
        at = end == std::string::npos ? result.out.size() : end + 1;
    }
    EXPECT_EQ(asked.size(), hashes.size());
    // Keeps indexing by case valid when the script failed and printed too few lines; the absent
    // ones read as empty.
    hashes.resize(asked.size());
    return hashes;
}

// Two paths, four types and four modes give 32 cases. Modes 0 and 3 must give no hash, mode 2 only
// one for the directory, and type 7 must hash like type 1.
TEST(LinDirAclHashTest, TypesAndModesAgainstPython) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("f", "data");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    // Two different ids make a swap of uid and gid show up in the hash.
    ASSERT_EQ(0, ::lchown(file.c_str(), 1234, 5678));
    ASSERT_EQ(0, ::mkdir((dir / "d").c_str(), 0750));
    // Attributes for type 0 where the test folder keeps them (an ACL and a user attribute).
    testsupport::RunCommand({"setfacl", "-m", "u:65534:r--", file});
    // The outcome of these commands is not checked: for type 0 both sides read whatever attributes
    // the file ended up with.
    testsupport::RunCommand({"setfattr", "-n", "user.k", "-v", "value", file});
    std::vector<HashAsked> asked;
    for (const std::string& path : {file, dir / "d"})
        for (const int fsType : {0, 1, 2, 7})
            for (const int aclMode : {0, 1, 2, 3})
                asked.push_back({path, aclMode, fsType});
    // All hashes are asked for in one run, after the files have their final modes, owners and
    // attributes.
    const std::vector<std::string> expected = PythonHashes(asked);
    for (size_t i = 0; i < asked.size(); ++i) {
        const HashAsked& a = asked[i];
        SEntryInfo record = Fill(a.path);
        // A new capture for each case limits the warnings counted below to this one call.
        logging::log_capture_t log;
        fslib::lindir::CalcAclHash(a.path, record, static_cast<uint8_t>(a.aclMode),
                                   static_cast<uint8_t>(a.fsType));
        EXPECT_EQ(expected[i], record.aclHash) << a.path << " type " << a.fsType << " mode " << a.aclMode;
        EXPECT_EQ(expected[i].empty() ? 0u : 24u, record.aclHash.size());
        // Without the attribute, type 2 hashes its 20 bytes and says so.
        const auto warnings =
            iotest::LinesWith(log, "Nfs4 Acl extended attribute for " + a.path + " was not initialized");
        // One warning is due only where type 2 was really hashed. The plain file with mode 2 is
        // skipped before its attribute is looked up, so it must log nothing.
        EXPECT_EQ(a.fsType == 2 && !expected[i].empty() ? 1u : 0u, warnings.size());
    }
}

// Hands out an NFSv4 ACL attribute that the test folder's file system cannot hold.
class Nfs4Calls : public posix::CRealSysCalls {
public:
    std::vector<char> value;
    // Follows the kernel's contract that the reader relies on: size 0 returns the length, and a
    // buffer that is too small fails with ERANGE. Other attribute names go to the real call.
    ssize_t lgetxattr(const char* path, const char* name, void* buffer, size_t size) override {
        if (std::strcmp(name, "system.nfs4_acl") != 0)
            return posix::CRealSysCalls::lgetxattr(path, name, buffer, size);
        if (size == 0) return static_cast<ssize_t>(value.size());
        if (size < value.size()) {
            errno = ERANGE;
            return -1;
        }
        std::memcpy(buffer, value.data(), value.size());
        return static_cast<ssize_t>(value.size());
    }
};

// Takes two digits per byte, so "01ff" gives the bytes 01 and ff; a single digit left at the end
// is ignored.
std::vector<char> FromHex(const std::string& hex) {
    std::vector<char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The names of 6 and 17 bytes are padded to 8 and 20 in the attribute, which makes it 4 + 24 + 36
// = 64 bytes. The decoded buffer has a fixed 1024 bytes per name: 8 + 2 * (12 + 1024) = 2080
// bytes.
TEST(LinDirAclHashTest, Nfs4AttributeIsDecodedAndHashed) {
    // Two entries in the attribute's XDR form, and the ACL buffer they decode to, by python3 struct.
    const auto python = testsupport::RunPython(R"(
import struct
aces = [(0, 0x40, 0x1201ff, b'OWNER@'), (1, 0, 0x6, b'alice@example.com')]
xdr = struct.pack('>I', len(aces))
buf = struct.pack('<II', 0, len(aces))
for t, f, m, who in aces:
    xdr += struct.pack('>IIII', t, f, m, len(who)) + who + bytes(-len(who) % 4)
    buf += struct.pack('<III', t, f, m) + who.ljust(1024, b'\0')
print(xdr.hex())
print(buf.hex())
)");
    ASSERT_EQ(0, python.exitCode) << python.err;
    const std::string xdrHex = python.out.substr(0, python.out.find('\n'));
    // The second line starts one past the first newline. For "ab\ncd\n" it starts at 3, the next
    // newline is at 5, and the length is 5 - 2 - 1 = 2.
    const std::string bufferHex =
        python.out.substr(xdrHex.size() + 1, python.out.find('\n', xdrHex.size() + 1) - xdrHex.size() - 1);
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("f", "");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0604));
    Nfs4Calls calls;
    calls.value = FromHex(xdrHex);
    // calls is declared first, so it outlives the object that refers to it.
    posix::CScopedSysCalls scoped(calls);
    SEntryInfo record = Fill(file);
    logging::log_capture_t log;
    fslib::lindir::CalcAclHash(file, record, 1, 2);
    // The file on disk has no such attribute, so the script is handed the decoded buffer and takes
    // only the mode from the file.
    EXPECT_EQ(PythonHashes({{file, 1, 2, bufferHex}}).front(), record.aclHash);
    EXPECT_TRUE(iotest::LinesWith(log, "was not initialized").empty());
}

}  // namespace
