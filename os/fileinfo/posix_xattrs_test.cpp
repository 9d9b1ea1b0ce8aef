/*
 * Checks the attribute list and the calls behind it in three ways: against real files, with
 * getfattr as an independent reader; through the binary form in hexadecimal; and with system calls
 * replaced by ones that fail. The file tests work in a temporary directory and compare maps of
 * name to hexadecimal value, so listing order does not matter. They need the getfattr tool and a
 * file system that accepts user attributes.
 */
#include "os/fileinfo/posix_xattrs.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "os/fileinfo/stream_test_support.h"
#include "os/fileinfo/xattr_util.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using ostest::SerializedHex;
using ostest::StreamOf;
using testsupport::RunCommand;

std::vector<char> Bytes(const std::string& text) {
    return std::vector<char>(text.begin(), text.end());
}

std::string Hex(const std::vector<char>& bytes) {
    ostest::byte_array_t array;
    array.assign(bytes.begin(), bytes.end());
    return ostest::ToHex(array);
}

// name -> hexadecimal value, as `getfattr -d -m - -e hex` reports the entry's attributes.
std::map<std::string, std::string> GetfattrOf(const std::string& path, bool followLink) {
    // The pattern given with -m lifts getfattr's default limit to the user namespace, so that
    // trusted.own and the like show up as they do in List.
    std::vector<std::string> argv = {"getfattr", "-d", "-m", "-", "-e", "hex", "--absolute-names"};
    if (!followLink) argv.push_back("-h");
    argv.push_back(path);
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> attributes;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // getfattr starts its output with a "# file:" line and ends it with a blank one; neither
        // is an attribute.
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        // The line user.text=0x68656c6c6f has its "=" at 9, so the name is the first 9 characters
        // and the value starts at 12, giving 68656c6c6f. Without "=" the whole line is the name
        // and the value is empty.
        attributes[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 3);  // after "=0x"
    }
    return attributes;
}

std::map<std::string, std::string> AsMap(const PosixXattrs& set) {
    std::map<std::string, std::string> attributes;
    for (const PosixXattr& item : set.GetItems())
        attributes[item.name] = Hex(item.value);
    return attributes;
}

class XattrTest : public ::testing::Test {
protected:
    // Has to be declared before m_file, whose initialiser writes into this directory; members are
    // built in declaration order.
    testsupport::TempDir m_dir{"xattr"};
    std::string m_file = m_dir.WriteFile("file", "content");
};

TEST_F(XattrTest, ListMatchesGetfattr) {
    CXAttrUtil::SetValue(m_file, "user.text", Bytes("hello"), false);
    CXAttrUtil::SetValue(m_file, "user.empty", {}, false);
    // The value has zero bytes inside and at its end, so a reader that treated it as a C string
    // would lose part of it.
    CXAttrUtil::SetValue(m_file, "user.zeros", {'a', '\0', 'b', '\0'}, true);
    const PosixXattrs set = CXAttrUtil::List(m_file, false);
    // The link flags of the two sides differ, but m_file is a regular file, so both read the same
    // entry.
    EXPECT_EQ(AsMap(set), GetfattrOf(m_file, true));
    EXPECT_EQ(set.GetCount(), 3u);

    std::vector<char> value;
    ASSERT_TRUE(set.Find("user.zeros", value));
    EXPECT_EQ(value, (std::vector<char>{'a', '\0', 'b', '\0'}));
    std::string text = "untouched";
    EXPECT_FALSE(set.Find("user.missing", text));
    EXPECT_EQ(text, "untouched");
    ASSERT_TRUE(set.Find("user.text", text));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(CXAttrUtil::GetValue(m_file, "user.empty", false), std::vector<char>());
    // The constructor from a path reads the same set.
    EXPECT_EQ(PosixXattrs(m_file), set);
}

TEST_F(XattrTest, FileWithoutAttributes) {
    const PosixXattrs set = CXAttrUtil::List(m_file, true);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(SerializedHex(set), "00000000");
    auto stream = StreamOf("00000000");
    EXPECT_EQ(PosixXattrs(stream), PosixXattrs());
}

TEST_F(XattrTest, LinkItselfOrItsTarget) {
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(m_file.c_str(), link.c_str()), 0);
    // Set on the target alone, so user.target marks a listing that followed the link, as
    // trusted.own marks one that did not.
    CXAttrUtil::SetValue(m_file, "user.target", Bytes("t"), true);
    // Only privileged namespaces can be set on a link itself.
    if (::lsetxattr(link.c_str(), "trusted.own", "l", 1, 0) != 0) {
        GTEST_SKIP() << "cannot set an attribute on a link itself here (errno " << errno << ")";
    }
    EXPECT_EQ(AsMap(CXAttrUtil::List(link, false)), GetfattrOf(link, false));
    EXPECT_EQ(AsMap(CXAttrUtil::List(link, false)).count("trusted.own"), 1u);
    EXPECT_EQ(AsMap(CXAttrUtil::List(link, true)), GetfattrOf(m_file, true));
    EXPECT_EQ(AsMap(CXAttrUtil::List(link, true)).count("user.target"), 1u);
}

TEST_F(XattrTest, ApplySetsInOrderLastValueWins) {
    PosixXattrs set;
    set.Add(PosixXattr("user.twice", "first", 5));
    set.Add(PosixXattr("user.other", "x", 1));
    set.Add(PosixXattr("user.twice", "second", 6));
    std::vector<char> value;
    ASSERT_TRUE(set.Find("user.twice", value));
    EXPECT_EQ(value, Bytes("first"));
    set.Apply(m_file);
    const auto onDisk = GetfattrOf(m_file, true);
    EXPECT_EQ(onDisk.at("user.twice"), Hex(Bytes("second")));
    EXPECT_EQ(onDisk.at("user.other"), Hex(Bytes("x")));
}

TEST_F(XattrTest, ApplyFailureNamesThePath) {
    PosixXattrs set;
    set.Add(PosixXattr("user.ok", "1", 1));
    set.Add(PosixXattr("bogus.namespace", "2", 1));
    try {
        set.Apply(m_file);
        FAIL() << "an attribute outside the known namespaces was set";
    } catch (const posix::errno_exc_t& e) {
        // The text holds both the innermost message and the context added by Apply, and the
        // exception is still an errno_exc_t after passing through both rethrows.
        const std::string what = e.what();
        EXPECT_NE(what.find("Failed to set xattr [bogus.namespace] value."), std::string::npos) << what;
        EXPECT_NE(what.find("Failed to apply xattrs to file [" + m_file + "]."), std::string::npos) << what;
    }
    // Pairs set before the failure stay set.
    EXPECT_EQ(GetfattrOf(m_file, true).count("user.ok"), 1u);
}

TEST_F(XattrTest, RemoveMissingAttributeFails) {
    try {
        CXAttrUtil::Remove(m_file, "user.none", false);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        // Unlike the reads, removal does not take ENODATA to mean an empty result.
        EXPECT_EQ(e.GetErrno(), ENODATA);
        const std::string what = e.what();
        EXPECT_NE(what.find("Failed to remove xattr [user.none]."), std::string::npos) << what;
        EXPECT_NE(what.find("CXAttrUtil: Failed to remove xattr [user.none] for [" + m_file +
                            "] (follow link: [false]."),
                  std::string::npos)
            << what;
    }
    CXAttrUtil::SetValue(m_file, "user.gone", Bytes("v"), false);
    CXAttrUtil::Remove(m_file, "user.gone", true);
    EXPECT_EQ(GetfattrOf(m_file, true).count("user.gone"), 0u);
}

TEST(PosixXattrsTest, BinaryForm) {
    PosixXattrs set;
    set.Add(PosixXattr("user.a", "xy", 2));
    set.Add(PosixXattr("n", "", 0));
    // The explicit length 2 keeps the leading zero byte, at which a plain literal would end; the
    // temporary string lives until PosixXattr has copied its bytes.
    set.Add(PosixXattr("z", std::string("\0\1", 2).data(), 2));
    // Count, then per pair: name length, name, value length, value.
    const std::string hex = SerializedHex(set);
    // Three pairs give 03000000, least significant byte first; user.a has six characters, hence
    // 06000000 before 757365722e61, and the empty value of n is a zero length with nothing after
    // it.
    EXPECT_EQ(hex,
              "03000000"
              "06000000"
              "757365722e61"
              "02000000"
              "7879"
              "01000000"
              "6e"
              "00000000"
              "01000000"
              "7a"
              "02000000"
              "0001");
    auto stream = StreamOf(hex);
    EXPECT_EQ(PosixXattrs(stream), set);
    EXPECT_EQ(set.At(2).name, "z");
    try {
        // Three pairs make 2 the last valid index, so 3 is the first one refused.
        set.At(3);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "PosixXattrs out-of-bounds access");
    }
}

TEST(PosixXattrsTest, TruncatedStreams) {
    struct Case {
        const char* hex;
        const char* first;
    };
    // The streams end at three different fields. The first declares one pair and stops before the
    // name length, so 0 of 4 bytes arrive; the second promises a name of 5 bytes and holds 3
    // (616263); the third has the name 61, then a value length of 2 and the single byte ff.
    for (const Case& c :
         {Case{"01000000",
               "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
          Case{"0100000005000000616263",
               "Failed to retrieve string from the IO device: received less bytes (3) than expected (5)."},
          Case{"01000000010000006102000000ff",
               "Failed to retrieve value from the binary stream: received less bytes (1) than expected "
               "(2)."}}) {
        auto stream = StreamOf(c.hex);
        try {
            PosixXattrs set(stream);
            ADD_FAILURE() << c.hex << " read as a set";
        } catch (const exc::exc_base_t& e) {
            // The whole text is compared: the stream's own message comes first, then the line that
            // the deserializing constructor adds.
            EXPECT_EQ(std::string(e.what()), std::string(c.first) + "\n--tr:Failed to deserialize xattrs.")
                << c.hex;
        }
    }
}

// Listing and reading calls that fail with one errno, as on a file system without extended
// attributes or one that refuses them.
class FailingXattrCalls : public posix::CRealSysCalls {
public:
    int error = 0;
    // Both the link-following and the non-following variants fail, so the tests may use either
    // flag.
    ssize_t listxattr(const char*, char*, size_t) override { return Fail(); }
    ssize_t llistxattr(const char*, char*, size_t) override { return Fail(); }
    ssize_t getxattr(const char*, const char*, void*, size_t) override { return Fail(); }
    ssize_t lgetxattr(const char*, const char*, void*, size_t) override { return Fail(); }

private:
    ssize_t Fail() const {
        // Follows the system-call convention of returning -1 with the cause in errno.
        errno = error;
        return -1;
    }
};

TEST(XattrReadFailures, UnsupportedMeansNoneAndNoLogLine) {
    FailingXattrCalls calls;
    posix::CScopedSysCalls installed(calls);
    logging::log_capture_t capture;
    for (int error : {EOPNOTSUPP, ENODATA}) {
        // The installed object is changed in place, so one installation serves both errors.
        calls.error = error;
        EXPECT_EQ(CXAttrUtil::List("/any", false).GetCount(), 0u);
        EXPECT_TRUE(CXAttrUtil::GetValue("/any", "user.x", true).empty());
    }
    EXPECT_TRUE(capture.GetLines().empty());
}

TEST(XattrReadFailures, OtherErrorsAreLoggedAndThrown) {
    FailingXattrCalls calls;
    // EACCES is not among the errors read as having no attributes; it is 13 on Linux, the number
    // in the log lines below.
    calls.error = EACCES;
    posix::CScopedSysCalls installed(calls);
    logging::log_capture_t capture;
    try {
        // Fails at the size query, before a name is known, so List does not get as far as
        // GetValue.
        CXAttrUtil::List("/p", true);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EACCES);
        const std::string what = e.what();
        EXPECT_NE(what.find("Failed to get size of xattrs buffer."), std::string::npos) << what;
        EXPECT_NE(what.find("--tr:CXAttrUtil: Failed to list xattrs of [/p] (follow link: [true]."),
                  std::string::npos)
            << what;
    }
    try {
        CXAttrUtil::GetValue("/p", "user.v", false);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Failed to get size of xattr [user.v] value buffer."), std::string::npos) << what;
        EXPECT_NE(
            what.find("CXAttrUtil: Failed to get value of xattr [user.v] for [/p] (follow link: [false]."),
            std::string::npos)
            << what;
    }
    const std::string log = capture.GetText();
    EXPECT_NE(log.find("cli      | ERR | Retrieving xattrs for file [/p] failed with errno 13."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Retrieving xattr [user.v] from file [/p] failed with errno 13."), std::string::npos)
        << log;
}

}  // namespace
