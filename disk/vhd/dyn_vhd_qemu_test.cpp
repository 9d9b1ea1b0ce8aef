// The dynamic unit against qemu (format "vpc") both ways, on plain files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "fs/filesys/host_file_aligned.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::dyn {
namespace {

constexpr uint64_t kDynDisk = uint64_t{8} << 20;  // four 2 MiB blocks

class DynVhdQemu : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io are not installed";
        const auto made = vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on",
                                         m_path, std::to_string(kDynDisk)});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        m_expected.assign(kDynDisk, '\0');
    }
    void QemuWrite(char pattern, uint64_t offset, uint64_t length) {
        char command[128];
        std::snprintf(command, sizeof(command), "write -P %d %llu %llu", static_cast<unsigned char>(pattern),
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
        const auto result = testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", command, m_path});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        m_expected.replace(offset, length, std::string(length, pattern));
    }
    vhd_unit_ptr_t Open() {
        auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), false);
        return OpenVhdUnit(browser, util::str_t(m_path).GetUtf16String());
    }
    void OurWrite(const vhd_unit_ptr_t& unit, char pattern, uint64_t offset, uint64_t length) {
        const std::string data(length, pattern);
        ASSERT_EQ(unit->Write(offset, data.data(), static_cast<uint32_t>(length)), length);
        m_expected.replace(offset, length, data);
    }
    // What our reader returns equals the expected bytes; qemu agrees.
    void ExpectSame(const vhd_unit_ptr_t& unit) {
        std::string actual(kDynDisk, 'x');
        CVhdSectorMap map(static_cast<uint32_t>(kDynDisk / 512));
        EXPECT_EQ(unit->Read(0, actual.data(), static_cast<uint32_t>(kDynDisk), &map), kDynDisk);
        EXPECT_TRUE(actual == m_expected);
        ExpectQemuSame();
    }
    void ExpectQemuSame() {
        const std::string raw = m_dir / "expected.raw";
        vhdtest::WriteAll(raw, m_expected);
        const auto compared = vhdtest::Qemu({"compare", "-q", "-f", "vpc", m_path, "-F", "raw", raw});
        EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
    }

    testsupport::TempDir m_dir{"dynqemu"};
    std::string m_path = m_dir / "d.vhd";
    std::string m_expected;
};

TEST_F(DynVhdQemu, QemuWritesWeWriteQemuReads) {
    QemuWrite(0x5a, 4096, 65536);
    {
        const auto unit = Open();
        ExpectSame(unit);
        OurWrite(unit, 'o', 2 * 2097152 + 512, 8192);  // a new block
        OurWrite(unit, 'p', 4096 + 1024, 1024);        // into qemu's block
        unit->Flush();
        ExpectQemuSame();
    }
    // qemu's map lists the blocks we allocated, at our data offsets.
    {
        const auto unit = Open();
        const auto map = vhdtest::Qemu({"map", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(map.exitCode, 0) << map.err;
        // qemu's block (0) and ours (2) are listed with their data offsets, and no other block has data.
        for (uint64_t block : {0, 2}) {
            const std::string expected =
                "\"start\": " + std::to_string(block * 2097152) +
                ", \"length\": 2097152, \"depth\": 0, \"present\": true, \"zero\": false, "
                "\"data\": true, \"offset\": " +
                std::to_string(unit->GetBlockDataOffset(block)) + "}";
            EXPECT_NE(map.out.find(expected), std::string::npos) << map.out;
        }
        EXPECT_EQ(filesystest::Count(map.out, "\"data\": true"), 2u) << map.out;
    }
    QemuWrite(0x21, 3 * 2097152, 4096);
    const auto unit = Open();
    ExpectSame(unit);
}

// A new block's data is not written out whole: what no write covered must still read as zeros, in
// qemu's reading (which takes an allocated block's data as it lies in the file) as in ours, through
// the plain and the direct-I/O file objects alike.
TEST_F(DynVhdQemu, NewBlocksReadAsZerosWhereNeverWritten) {
    const std::vector<std::pair<const char*, bool>> kinds{{"plain", false}, {"direct I/O", true}};
    for (const auto& [name, direct] : kinds) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::unlink(m_path.c_str()), 0);
        ASSERT_EQ(vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", m_path,
                                 std::to_string(kDynDisk)})
                      .exitCode,
                  0);
        m_expected.assign(kDynDisk, '\0');
        {
            filesys::filesys_browser_ptr_t browser;
            if (direct)
                browser = boost::make_shared<filesys::host_file_browser_aligned_t>(m_dir.Path().wstring(),
                                                                                   false, false);
            else
                browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), false);
            const auto unit = OpenVhdUnit(browser, util::str_t(m_path).GetUtf16String());
            // Appended out of index order: the last sector of block 2 only, a piece inside block 0 on
            // no 4 KiB boundary, the whole of block 3; block 1 stays unallocated.
            OurWrite(unit, 'e', 3 * 2097152 - 512, 512);
            OurWrite(unit, 'm', 1536, 5120);
            OurWrite(unit, 'w', 3 * 2097152, 2097152);
            unit->Flush();
        }
        // qemu-img has no check for this format: its map stands in. Blocks 0, 2 and 3 are listed with
        // data, block 1 is not, and the file ends with the footer right after the last block.
        const auto unit = Open();
        const auto map = vhdtest::Qemu({"map", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(map.exitCode, 0) << map.err;
        uint64_t blocksEnd = 0;
        for (uint64_t block : {0, 2, 3}) {
            EXPECT_NE(map.out.find("\"start\": " + std::to_string(block * 2097152) +
                                   ", \"length\": 2097152, \"depth\": 0, \"present\": true, \"zero\": "
                                   "false, \"data\": true, \"offset\": " +
                                   std::to_string(unit->GetBlockDataOffset(block)) + "}"),
                      std::string::npos)
                << map.out;
            blocksEnd = std::max(blocksEnd, unit->GetBlockDataOffset(block) + 2097152);
        }
        EXPECT_EQ(filesystest::Count(map.out, "\"data\": true"), 3u) << map.out;
        EXPECT_EQ(std::filesystem::file_size(m_path), blocksEnd + 512);
        ExpectSame(unit);
    }
}

TEST_F(DynVhdQemu, OpenByPathUsesABrowserOverTheFolder) {
    QemuWrite(0x44, 0, 4096);
    const vhd_unit_ptr_t unit = OpenVhdUnitByPath(util::str_t(m_path), true);
    EXPECT_EQ(unit->GetFileName(), L"d.vhd");
    ExpectSame(unit);
}

// A writer killed right after its flush leaves a file holding everything flushed.
TEST_F(DynVhdQemu, FlushedDataSurvivesSigkill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            const auto unit = Open();
            const std::string data(4096, 'k');
            unit->Write(2097152 + 512, data.data(), 4096);
            unit->Write(512, data.data(), 4096);
            unit->Flush();
        } catch (...) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    m_expected.replace(2097152 + 512, 4096, std::string(4096, 'k'));
    m_expected.replace(512, 4096, std::string(4096, 'k'));
    ExpectQemuSame();
}

}  // namespace
}  // namespace disklib::vhd::dyn
