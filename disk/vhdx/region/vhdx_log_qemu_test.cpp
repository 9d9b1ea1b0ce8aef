// qemu against our log: a new file dirtied by our writer, which stops as a crash would after an
// entry is in the log and before its sectors reach their places, is refused by qemu until the log is
// replayed; qemu's replay, our read-only view and our commit all give the same disk.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/text/encoding.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/log/vhdx_transacted_partition.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_log.h"
#include "disk/vhdx/region/vhdx_region_table.h"
#include "disk/vhdx/utils/vhdx_format.h"
#include "fs/filesys/host_file_object.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx::region {
namespace {

constexpr uint64_t kQemuLogMiB = 1048576;
constexpr uint64_t kQemuLogBlock = 32 * kQemuLogMiB;

boost::shared_ptr<base::CVhdxFilePartition> OpenLogTestFile(const std::string& path, bool readOnly) {
    return boost::make_shared<base::CVhdxFilePartition>(
        boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(path), readOnly));
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new dynamic 128 MiB file of 32 MiB blocks, none present.
void FormatLogTestFile(const std::string& path) {
    const uint64_t capacity = 128 * kQemuLogMiB;
    auto scheme = boost::make_shared<detail::CVhdxScheme>();
    scheme->FromString("{v7.0}:" + std::to_string(capacity) + ":" + std::to_string(kQemuLogBlock) +
                       ":4:512:4096:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:" +
                       detail::VhdxDiskTypeName(detail::VhdxDiskDynamic) + ":0");
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint64_t length = utils::FormatNewVhdx(memory, scheme, guid::guid_t());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, length);
    auto file = OpenLogTestFile(path, false);
    memory->CopyTo(*file);
}

class end_holder_t : public IVhdxLastFileOffsetHolder {
public:
    uint64_t GetLastFileOffset() const override { return value; }
    uint64_t value = 0;
};

// Opens the file writable, makes block 1 present at the end of the file with a pattern written
// straight to it, and logs the BAT change (and a zero sector beside it) through the transacted
// partition; the flush stops after the entry is in the log.
void DirtyWithOurWriter(const std::string& path) {
    auto file = OpenLogTestFile(path, false);
    auto header = CVhdxHeader::Load(file, false);
    auto table = boost::make_shared<CVhdxRegionTable>(file);
    table->Load();
    const uint64_t batOffset = table->FindEntry(metadata::BatRegionGuid)->GetFileOffset();
    auto log = CVhdxLog::LoadLog(file, header, false);
    const uint64_t blockAt = (file->GetSize() + kQemuLogMiB - 1) / kQemuLogMiB * kQemuLogMiB;
    auto holder = boost::make_shared<end_holder_t>();
    holder->value = blockAt + kQemuLogBlock;
    log->InitializeNewLog(holder);

    const std::vector<uint8_t> pattern(kQemuLogMiB, 0x5a);
    for (uint64_t at = 0; at < kQemuLogBlock; at += kQemuLogMiB)
        file->Write(blockAt + at, pattern.data(), static_cast<uint32_t>(pattern.size()));
    uint8_t entry[8];
    util::WriteLittleEndian64(entry, (blockAt / kQemuLogMiB) << 20 | 6);
    auto transacted = boost::dynamic_pointer_cast<log::CVhdxTransactedPartition>(log->GetWritePartition());
    ASSERT_TRUE(transacted);
    transacted->Write(batOffset + 8, entry, 8);
    const std::vector<uint8_t> zeros(4096, 0);
    transacted->Write(batOffset + 8192, zeros.data(), 4096);
    transacted->SetEntryLoggedHook(
        [](const log::CVhdxCommitLogEntry&) { throw std::runtime_error("crash"); });
    EXPECT_THROW(transacted->Flush(), std::exception);
}

void ExpectQemuClean(const std::string& path) {
    const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", path});
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("No errors were found on the image.")) << check.out;
}

void ExpectQemuIdentical(const std::string& a, const std::string& b) {
    const auto compare = testsupport::RunCommand({"qemu-img", "compare", "-f", "vhdx", "-F", "vhdx", a, b});
    EXPECT_EQ(0, compare.exitCode) << compare.out << compare.err;
}

TEST(VhdxLogQemu, QemuReplaysOurLogAsOurViewAndOurCommitDo) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string ours = dir / "ours.vhdx";
    FormatLogTestFile(ours);
    ExpectQemuClean(ours);
    DirtyWithOurWriter(ours);

    const auto refused = testsupport::RunCommand({"qemu-img", "info", "-f", "vhdx", ours});
    EXPECT_NE(0, refused.exitCode) << refused.out;
    EXPECT_NE(std::string::npos, refused.err.find("contains a log that needs to be replayed")) << refused.err;

    // qemu replays a copy.
    const std::string replayed = dir / "qemu.vhdx";
    std::filesystem::copy_file(ours, replayed);
    const auto repair = testsupport::RunCommand({"qemu-img", "check", "-r", "all", "-f", "vhdx", replayed});
    EXPECT_EQ(0, repair.exitCode) << repair.out << repair.err;
    ExpectQemuClean(replayed);
    const auto read = testsupport::RunCommand(
        {"qemu-io", "-f", "vhdx", "-r", "-c", "read -P 0x5a 32M 32M", "-c", "read -P 0 0 32M", replayed});
    EXPECT_EQ(0, read.exitCode) << read.out << read.err;
    EXPECT_EQ(std::string::npos, read.out.find("Pattern verification failed")) << read.out;
    EXPECT_NE(std::string::npos, read.out.find("read 33554432/33554432 bytes at offset 33554432"))
        << read.out;

    // Our read-only view, written out with its header made clean, holds the same disk; the file
    // itself is left as it was.
    const std::string before = FileBytes(ours);
    const std::string view = dir / "view.vhdx";
    {
        auto file = OpenLogTestFile(ours, true);
        auto log = CVhdxLog::LoadLog(file, CVhdxHeader::Load(file, true), true);
        auto replay = log->GetReadPartition();
        std::ofstream(view, std::ios::binary).close();
        auto out = OpenLogTestFile(view, false);
        std::vector<uint8_t> chunk(kQemuLogMiB);
        for (uint64_t at = 0; at < replay->GetSize(); at += chunk.size()) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), replay->GetSize() - at));
            replay->Read(at, chunk.data(), n);
            out->Write(at, chunk.data(), n);
        }
        out->Flush();
        CVhdxHeader::Load(out, true)->ClearLogGuid();
    }
    EXPECT_EQ(before, FileBytes(ours));
    ExpectQemuIdentical(replayed, view);

    // Our writable open commits the log.
    {
        auto file = OpenLogTestFile(ours, false);
        auto header = CVhdxHeader::Load(file, false);
        CVhdxLog::LoadLog(file, header, false);
        EXPECT_TRUE(header->IsLogGuidNull());
    }
    ExpectQemuClean(ours);
    ExpectQemuIdentical(replayed, ours);
}

}  // namespace
}  // namespace disklib::vhdx::region
