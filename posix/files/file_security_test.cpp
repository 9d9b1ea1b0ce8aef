/*
 * Checks the binary form of a file's security against Python's struct module and a fixed hex text,
 * then reading and applying it on real files. The plain tests need no file system: they cover
 * round trips, the cut to 32 bits and malformed input. The parameterized tests run on each test
 * file system and cover modes, symbolic links and the context added to errors.
 */
#include "posix/files/file_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exc/runtime_exc.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_file_security;

std::string Hex(const std::vector<char>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 upwards from becoming negative table indexes.
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

// Python's struct module writes the same 27 bytes.
std::string PythonForm(uint32_t uid, uint32_t gid, uint32_t mode) {
    // The "<" in the format means little-endian without padding, so three Q fields take 24 bytes
    // after the three letters.
    const auto result = testsupport::RunPython(
        "import struct, sys\n"
        "uid, gid, mode = (int(a) for a in sys.argv[1:])\n"
        "sys.stdout.write((b'NIX' + struct.pack('<QQQ', uid, gid, mode)).hex())\n",
        {std::to_string(uid), std::to_string(gid), std::to_string(mode)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

TEST(FileSecurityTest, BinaryForm) {
    struct case_t {
        int32_t uid, gid, mode;
    };
    // The negative ids show the zero extension: -1 must be written as 4294967295 in a 64-bit field
    // and still come back as -1. 07777 sets every permission bit the form is meant to carry.
    for (const case_t& c :
         std::vector<case_t>{{1000, 1000, 0644}, {0, 0, 07777}, {-1, -2, 0}, {65534, 100, 02775}}) {
        SCOPED_TRACE(c.uid);
        const std::vector<char> bytes = posix_file_security(c.uid, c.gid, c.mode).Serialize();
        ASSERT_EQ(bytes.size(), 27u);
        EXPECT_EQ(Hex(bytes), PythonForm(static_cast<uint32_t>(c.uid), static_cast<uint32_t>(c.gid),
                                         static_cast<uint32_t>(c.mode)));
        const auto back = posix_file_security::Deserialize(bytes);
        EXPECT_EQ(back->uid, c.uid);
        EXPECT_EQ(back->gid, c.gid);
        EXPECT_EQ(back->mode, c.mode);
    }
    // A fixed text that does not depend on Python: 4e4958 is "NIX", e803 is 1000 (0x03e8) with its
    // low byte first, and a401 is 0644 (0x01a4).
    EXPECT_EQ(Hex(posix_file_security(1000, 1000, 0644).Serialize()),
              "4e4958e803000000000000e803000000000000a401000000000000");
}

TEST(FileSecurityTest, HighHalfIsCutOnReading) {
    std::vector<char> bytes = posix_file_security(7, 8, 0600).Serialize();
    // Three header bytes and the four low bytes of uid come before this one, so the stored number
    // becomes 4294967296 + 7, whose low half is 7.
    bytes[3 + 4] = 1;  // uid with a high half
    EXPECT_EQ(posix_file_security::Deserialize(bytes)->uid, 7);
}

TEST(FileSecurityTest, MalformedForms) {
    struct case_t {
        std::vector<char> data;
        std::string text;
    };
    // Keeps the right size, so that the header check and not the size check refuses it.
    std::vector<char> abc = posix_file_security(1, 2, 3).Serialize();
    abc[0] = 'A';
    abc[1] = 'B';
    abc[2] = 'C';
    const std::vector<case_t> cases = {
        {std::vector<char>(26, 0), "Invalid security buffer size: 26 != 27"},
        {std::vector<char>(), "Invalid security buffer size: 0 != 27"},
        {std::vector<char>(28, 0), "Invalid security buffer size: 28 != 27"},
        {abc, "Invalid security buffer data, header: 41 42 43."},
    };
    for (const case_t& c : cases) {
        try {
            posix_file_security::Deserialize(c.data);
            // Reached only when nothing was thrown; the loop then goes on to the next case.
            ADD_FAILURE() << c.text;
        } catch (const exc::runtime_exc_t& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.text), std::string::npos) << what;
            // The message must hold both the cause and the context that the rethrow adds.
            EXPECT_NE(what.find("posix_file_security failed to deserialize."), std::string::npos) << what;
        }
    }
}

class FileSecurityFsTest : public posixtest::CFileSystemTest {};

TEST_P(FileSecurityFsTest, FromPathAndApply) {
    const std::string file = m_dir.WriteFile("file", "x");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const auto security = posix_file_security::FromPath(file);
    // The test made the file, so it belongs to the effective user, and applying the same owner
    // later needs no privilege.
    EXPECT_EQ(security->uid, static_cast<int32_t>(::geteuid()));
    EXPECT_EQ(security->mode, 0640);

    const std::string other = m_dir.WriteFile("other", "y");
    // Starts from a mode other than 0640, so that the final comparison proves Apply changed it.
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    security->Apply(other);
    EXPECT_EQ(posix_file_security::FromPath(other)->mode, 0640);
}

TEST_P(FileSecurityFsTest, ApplyToALinkLeavesItsTargetAlone) {
    const std::string target = m_dir.WriteFile("target", "x");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Read through the link, it is the target's security.
    EXPECT_EQ(posix_file_security::FromPath(link)->mode, 0600);

    // 0777 differs from the target's 0600, so a mode set through the link would show below.
    posix_file_security(static_cast<int32_t>(::geteuid()), static_cast<int32_t>(::getegid()), 0777)
        .Apply(link);
    // stat follows links, but the path given is the target's own, so its mode is read directly.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_P(FileSecurityFsTest, FailuresCarryTheContext) {
    const std::string missing = m_dir / "missing";
    try {
        posix_file_security::FromPath(missing);
        // FAIL returns from the test function, so the checks in the handler run only for a real
        // exception.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(
            std::string(e.what()).find("posix_file_security failed to get file security, path: " + missing),
            std::string::npos)
            << e.what();
    }
    try {
        // The path does not exist, so the change of owner, which is the first step, already fails.
        posix_file_security(0, 0, 0600).Apply(missing);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "posix_file_security failed to apply security for file: " + missing + "."),
                  std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FileSecurityFsTest, ::testing::ValuesIn(posixtest::TestFileSystems()),
                         [](const auto& info) { return posixtest::FileSystemName(info.param); });

}  // namespace
