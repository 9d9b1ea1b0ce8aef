/*
 * Exercises the whole-file helpers of IIoFile through posix_file_t on real files in a temporary
 * directory: reading into a caller's buffer or a string, and the texts that failures carry. Two
 * tests put a CFaultSysCalls in place of the system calls, one to count reads and one to report a
 * false size. Both open the file first, so the opening itself goes through the usual calls.
 */
#include "posix/files/io_file.h"

#include <gtest/gtest.h>

#include "core/exc/runtime_exc.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_file_t;

class IoFileTest : public ::testing::Test {
protected:
    // Each test gets its own directory, as gtest builds a new fixture object per test.
    testsupport::TempDir m_dir{"zu_io_file"};
};

TEST_F(IoFileTest, ReadAllIntoBuffer) {
    const std::string path = m_dir.WriteFile("ten", "0123456789");
    struct case_t {
        std::string name;
        size_t bufSize;
        bool zeroFill;
        int64_t start;
        size_t expected;
        std::string expectedBuffer;  // '#' marks bytes left untouched
    };
    // In the last row, starting at 4 leaves 10 - 4 = 6 bytes, so the final 4 of the buffer's 10
    // keep their mark. The buffer still has room for the whole file there, because the size check
    // is against the file and not the remainder.
    const std::vector<case_t> cases = {
        {"exact", 10, false, 0, 10, "0123456789"},
        {"larger, zero filled", 16, true, 0, 10, std::string("0123456789") + std::string(6, '\0')},
        {"larger, untouched", 16, false, 0, 10, "0123456789######"},
        {"from the position on", 10, false, 4, 6, "456789####"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = posix_file_t::OpenFile4Read(path);
        file->SetPosition(c.start);
        // The filler differs from the digits and from zero, so a byte left alone can be told from
        // one that was read or zero filled.
        std::string buffer(c.bufSize, '#');
        EXPECT_EQ(file->ReadAll(buffer.data(), buffer.size(), c.zeroFill), c.expected);
        EXPECT_EQ(buffer, c.expectedBuffer);
    }
}

TEST_F(IoFileTest, BufferSmallerThanTheFileFailsBeforeReading) {
    const std::string path = m_dir.WriteFile("ten", "0123456789");
    auto file = posix_file_t::OpenFile4Read(path);
    // No fault is set on it: it serves only to count the reads.
    posixtest::CFaultSysCalls calls;
    posix::CScopedSysCalls installed(calls);
    std::string buffer(9, '#');
    try {
        file->ReadAll(buffer.data(), buffer.size(), true);
        FAIL() << "the read did not fail";
    } catch (const exc::runtime_exc_t& e) {
        const std::string text = e.what();
        // One message holds both the cause and the context added around it.
        EXPECT_NE(text.find("Size of buffer [9] less than file size [10]"), std::string::npos) << text;
        EXPECT_NE(text.find("IIoFile: Failed to read all file into buffer."), std::string::npos) << text;
    }
    // With zeroFill on, an unchanged buffer shows that neither reading nor filling began before
    // the refusal.
    EXPECT_EQ(calls.Count("read"), 0);
    EXPECT_EQ(buffer, std::string(9, '#'));
}

TEST_F(IoFileTest, DataBeyondTheBufferFails) {
    // The file grows after its size was taken: more arrives than the buffer holds.
    const std::string path = m_dir.WriteFile("grows", std::string(10, 'g'));
    auto file = posix_file_t::OpenFile4Read(path);
    struct grow_t : posixtest::CFaultSysCalls {
        int fstat(int fd, struct stat* st) override {
            const int rc = posixtest::CFaultSysCalls::fstat(fd, st);
            // The reported 4 passes the check against the 6-byte buffer, while the 10 bytes in the
            // file do not fit, so only the reading itself can notice the excess.
            st->st_size = 4;
            return rc;
        }
    } growing;
    posix::CScopedSysCalls installed(growing);
    std::string buffer(6, '#');
    try {
        file->ReadAll(buffer.data(), buffer.size(), false);
        FAIL() << "the read did not fail";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_NE(
            std::string(e.what()).find("The size of the data read [10] has exceeded the buffer size [6]"),
            std::string::npos)
            << e.what();
    }
}

TEST_F(IoFileTest, ReadAllToString) {
    auto empty = posix_file_t::OpenFile4Read(m_dir.WriteFile("empty", ""));
    // Old content shows that the result replaces the string rather than adding to it, even when
    // nothing is read.
    std::string out = "previous";
    empty->ReadAllToString(out);
    EXPECT_EQ(out, "");

    const std::string text(5000, 'z');
    auto file = posix_file_t::OpenFile4Read(m_dir.WriteFile("text", text));
    file->ReadAllToString(out);
    EXPECT_EQ(out, text);
}

TEST_F(IoFileTest, WriteAllFailureCarriesTheContext) {
    // Opened for reading only, so the system refuses the write.
    auto file = posix_file_t::OpenFile4Read(m_dir.WriteFile("ro", ""));
    try {
        file->WriteAll("data");
        FAIL() << "the write did not fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("IIoFile: Failed to write all file."), std::string::npos)
            << e.what();
    }
}

}  // namespace
