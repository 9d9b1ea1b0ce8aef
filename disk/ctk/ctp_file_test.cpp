/*
 * Tests opening CTP files and reading their header fields and index records. Each test that needs
 * a file describes it in a CtpFixture, lets WriteCtp put it into a temporary directory and opens
 * it with OpenCtpFile. Refusals are compared by their full text, with the cause first and the
 * context of the open after it. Log captures are set up before the open, because the trace lines
 * are written during it.
 */
#include "disk/ctk/ctp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/ctk/testing/ctp_fixture.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using ctktest::CtpFixture;
using ctktest::WriteCtp;
using disklib::ctk::detail::OpenCtpFile;
using testsupport::FailureOf;

// The eight bytes as the little-endian number the refusal shows, by python3.
std::string SignatureNumber(const std::string& signature) {
    // Python computes the number independently of the code under test. The signature goes in as an
    // argument of its own, so its trailing space is kept.
    const auto result = testsupport::RunPython(
        "import sys; print(int.from_bytes(sys.argv[1].encode(), 'little'))", {signature});
    EXPECT_EQ(0, result.exitCode) << result.err;
    // Cuts the newline that print adds; without one, find returns npos and the whole output is
    // kept.
    return result.out.substr(0, result.out.find('\n'));
}

TEST(CtpFileTest, RefusedHeaders) {
    testsupport::TempDir dir;
    const std::string wrongCase = SignatureNumber("Ctpfile ");
    const std::string wrongWord = SignatureNumber("CtpFilX ");
    // The inner text is only the cause; the loop adds the context that OpenCtpFile appends. The
    // fixtures start out as defaults and are changed by index below, so the order of the cases
    // matters.
    struct Case {
        const char* name;
        CtpFixture fixture;
        std::string inner;
    };
    std::vector<Case> cases = {
        {"shorter than a header",
         {},
         "Failed to load CTP header. Only '300' bytes were read instead of '512'."},
        {"empty file", {}, "Failed to load CTP header. Only '0' bytes were read instead of '512'."},
        {"one letter in another case", {}, "Invalid signature of the CTP header: '" + wrongCase + "'."},
        {"version 2", {}, "Unexpected version of the CTP file: '2'"},
        {"signature and version wrong: the signature only",
         {},
         "Invalid signature of the CTP header: '" + wrongWord + "'."},
    };
    // Three records make a file of 512 + 6 = 518 bytes before the cut to 300, so the cut falls
    // inside the header.
    cases[0].fixture.records = {1, 2, 3};
    cases[0].fixture.truncatedTo = 300;
    cases[1].fixture.truncatedTo = 0;
    cases[2].fixture.signature = "Ctpfile ";
    cases[3].fixture.version = 2;
    cases[4].fixture.signature = "CtpFilX ";
    // With the signature wrong as well, the expected text shows that the version is not reached.
    cases[4].fixture.version = 7;
    for (const Case& c : cases) {
        const std::string path = WriteCtp(dir / "refused.ctp", c.fixture);
        logging::log_capture_t log;
        EXPECT_EQ(c.inner + "\n--tr:Failed to open CTP file '" + path + "'. Read-only mode: 'true'.",
                  FailureOf([&] { OpenCtpFile(path, true); }))
            << c.name;
        // Exactly one line must combine the opening text with the failure mark, so a failed open
        // is logged once and not as done.
        EXPECT_EQ(
            1u,
            iotest::LinesWith(log, "Opening CTP file '" + path + "'. Is read-only: 'true'. Failed.").size())
            << c.name << "\n"
            << log.GetText();
    }
}

TEST(CtpFileTest, MissingFileIsNeitherOpenedNorMade) {
    testsupport::TempDir dir;
    // Both modes are tried because opening for writing could otherwise create the file, which the
    // exists check would reveal.
    for (const bool readOnly : {true, false}) {
        const std::string failure = FailureOf([&] { OpenCtpFile(dir / "none.ctp", readOnly); });
        const std::string line = std::string("\n--tr:Failed to open CTP file '") + (dir / "none.ctp") +
                                 "'. Read-only mode: '" + (readOnly ? "true" : "false") + "'.";
        // Only the end of the text is compared, since the cause in front of it comes from the file
        // layer. The size check must stop the test first: a shorter text would make the
        // subtraction below wrap and substr throw.
        ASSERT_GE(failure.size(), line.size()) << failure;
        EXPECT_EQ(line, failure.substr(failure.size() - line.size())) << failure;
        EXPECT_FALSE(std::filesystem::exists(dir / "none.ctp"));
    }
}

TEST(CtpFileTest, HeaderFields) {
    testsupport::TempDir dir;
    CtpFixture fixture;
    fixture.blockSize = 2097152;
    // Larger than 2^32, so a size cut to 32 bits would show.
    fixture.trackedSize = 12345678901;
    fixture.generation = "8f1b2c3d-4e5f-4a6b-9c7d-0e1f2a3b4c5d";
    // A negative value shows that the revision is read as signed.
    fixture.revision = -42;
    fixture.records = {5, 6};
    for (const bool readOnly : {true, false}) {
        logging::log_capture_t log;
        const auto file = OpenCtpFile(WriteCtp(dir / "a.ctp", fixture), readOnly);
        const auto& info = file->GetInfo();
        EXPECT_EQ(2097152u, info.GetBlockSize());
        EXPECT_EQ(12345678901u, info.GetTrackedFileSize());
        EXPECT_EQ(-42, info.GetRevision());
        EXPECT_EQ(1u, info.GetVersion());
        // The driver's GUID bytes are in text order: uuid.UUID(...).bytes reads back as the same text.
        EXPECT_EQ("{8f1b2c3d-4e5f-4a6b-9c7d-0e1f2a3b4c5d}", info.GetGeneration().ToString());
        // Two records of two bytes each; the header is not counted.
        EXPECT_EQ(4u, file->GetIndexAreaSize());
        EXPECT_EQ(1u, iotest::LinesWith(log,
                                        "Size of the CTP file: '4'. Size of the tracked file: '12345678901'. "
                                        "CTP block size: '2097152'.")
                          .size())
            << log.GetText();
    }
}

TEST(CtpFileTest, IndexRecords) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint16_t> records;
        bool oddByte;
        // Counted in records, not bytes: first 2 means byte 512 + 2 * 2 = 516 of the file.
        uint64_t first;
        uint64_t count;
        std::vector<uint16_t> expected;
        uint64_t indexAreaSize;
    };
    // The value 256 would turn into 1 if the bytes were swapped. In the odd-byte case 7 bytes are
    // left, and 7 / 2 gives 3 records. For the last case, 2^62 doubled is 2^63, one more than
    // int64_t holds, so the reader has to return 0 before it positions the file.
    const std::vector<Case> cases = {
        {"header only", {}, false, 0, 4, {}, 0},
        {"header and an odd byte", {}, true, 0, 1, {}, 1},
        {"n records and an odd byte: n + 1 asked, n read", {1, 65535, 256}, true, 0, 4, {1, 65535, 256}, 7},
        {"from the middle", {1, 2, 3, 4, 5}, false, 2, 2, {3, 4}, 10},
        {"running into the end", {1, 2, 3, 4, 5}, false, 3, 10, {4, 5}, 10},
        {"at the end", {1, 2, 3}, false, 3, 2, {}, 6},
        {"beyond the end", {1, 2, 3}, false, 100, 2, {}, 6},
        {"beyond any file", {1, 2, 3}, false, uint64_t{1} << 62, 2, {}, 6},
    };
    for (const Case& c : cases) {
        CtpFixture fixture;
        fixture.records = c.records;
        fixture.oddByte = c.oddByte;
        const auto file = OpenCtpFile(WriteCtp(dir / "r.ctp", fixture), true);
        EXPECT_EQ(c.indexAreaSize, file->GetIndexAreaSize()) << c.name;
        // The filler makes a record that was counted but never written stand out after the buffer
        // is cut to the returned count.
        std::vector<uint16_t> buffer(c.count, 0xdead);
        const uint64_t read = file->ReadIndexRecords(c.first, buffer.data(), c.count);
        buffer.resize(read);
        EXPECT_EQ(c.expected, buffer) << c.name;
    }
}

}  // namespace
