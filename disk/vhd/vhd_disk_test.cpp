#include "disk/vhd/vhd_disk.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/sparse_memory_file.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/timing.h"

namespace disklib::vhd {
namespace {

using detail::vhd_footer_t;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using vhdtest::DynImage;
using vhdtest::object_browser_t;

constexpr uint32_t kBlock = 4096;

using vhdtest::Contains;

boost::shared_ptr<vhdtest::recording_file_t> AddFile(object_browser_t& browser, const std::wstring& path,
                                                     const std::string& bytes) {
    auto file = boost::make_shared<vhdtest::recording_file_t>();
    file->bytes = bytes;
    file->name = std::string(path.begin(), path.end());
    (*browser.files)[path] = file;
    return file;
}

std::string Differencing(const std::vector<vhdtest::locator_t>& locators) {
    return DynImage(4 * kBlock, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing, L"", locators);
}

void WriteUnit(object_browser_t& browser, const std::wstring& path, uint64_t offset,
               const std::string& data) {
    OpenVhdUnit(boost::shared_ptr<object_browser_t>(&browser, [](object_browser_t*) {}), path)
        ->Write(offset, data.data(), static_cast<uint32_t>(data.size()));
}

// base.vhd (dynamic) and child.vhd naming it by its absolute locator.
struct chain_t {
    boost::shared_ptr<object_browser_t> browser = boost::make_shared<object_browser_t>();
    boost::shared_ptr<vhdtest::recording_file_t> base;
    boost::shared_ptr<vhdtest::recording_file_t> child;
    chain_t() {
        base = AddFile(*browser, L"/d/base.vhd", DynImage(4 * kBlock, kBlock, 4));
        child = AddFile(*browser, L"/d/child.vhd", Differencing({{"W2ku", L"/d/base.vhd"}}));
    }
    CVhdDisk::ptr_t Open() { return boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd"); }
};

TEST(VhdDisk, ReadsFallThroughTheChainAndWritesGoToTheChild) {
    chain_t chain;
    WriteUnit(*chain.browser, L"/d/base.vhd", 0, std::string(kBlock, 'p'));
    WriteUnit(*chain.browser, L"/d/child.vhd", 512, std::string(512, 'c'));
    const std::string baseBefore = chain.base->bytes;

    const auto disk = chain.Open();
    ASSERT_EQ(disk->GetUnitCount(), 2u);
    EXPECT_EQ(disk->GetBaseUnit()->GetFullPath(), L"/d/base.vhd");
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(disk->GetUnit(i)->IsAllocateOnZeroWrite());
    EXPECT_EQ(disk->GetDiskSize(), 4u * kBlock);
    EXPECT_EQ(disk->GetDiskProps().type, "Dynamic");

    std::string buffer(1024, 'x');
    disk->Read(512, buffer.size(), buffer.data());
    EXPECT_EQ(buffer, std::string(512, 'c') + std::string(512, 'p'));

    const std::string data(1024, 'w');
    disk->Write(2048, data.size(), data.data());
    disk->Flush();
    disk->Read(2048, buffer.size(), buffer.data());
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(chain.base->bytes, baseBefore);

    // A read crossing the end: the file face gives what there is, the disk face fails.
    std::string tail(1024, 'x');
    EXPECT_EQ(disk->DoRead(4 * kBlock - 512, tail.data(), 1024), 512u);
    EXPECT_TRUE(Contains(FailureOf([&] { disk->Read(4 * kBlock - 512, 1024, tail.data()); }),
                         "Only '512' bytes were read from '/d/child.vhd' instead of requested '1024'. Read "
                         "offset: '15872'."));

    // A single dynamic unit keeps its default.
    const auto single = boost::make_shared<CVhdDisk>(chain.browser, L"/d/base.vhd");
    EXPECT_EQ(single->GetUnitCount(), 1u);
    EXPECT_FALSE(single->GetFirstUnit()->IsAllocateOnZeroWrite());
}

TEST(VhdDisk, MisalignedRequestsFailAndEmptyOnesTouchNothing) {
    chain_t chain;
    const auto disk = chain.Open();
    std::string buffer(2048, 'x');
    const struct {
        uint64_t offset;
        uint32_t length;
        std::string text;
    } cases[] = {
        {100, 512, "offset/size is not multiply size of disk sector (offset: 100, size: 512)"},
        {512, 1000, "offset/size is not multiply size of disk sector (offset: 512, size: 1000)"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Contains(FailureOf([&] { disk->DoRead(c.offset, buffer.data(), c.length); }), c.text))
            << c.text;
        EXPECT_TRUE(Contains(FailureOf([&] { disk->DoWrite(c.offset, buffer.data(), c.length); }), c.text))
            << c.text;
        EXPECT_TRUE(Contains(FailureOf([&] { disk->Read(c.offset, c.length, buffer.data()); }),
                             "VHD disk: read: error:"));
    }
    const size_t childReads = chain.child->reads.size();
    const size_t baseReads = chain.base->reads.size();
    EXPECT_EQ(disk->DoRead(512, buffer.data(), 0), 0u);
    EXPECT_EQ(disk->DoWrite(512, buffer.data(), 0), 0u);
    EXPECT_EQ(chain.child->reads.size(), childReads);
    EXPECT_EQ(chain.base->reads.size(), baseReads);
}

TEST(VhdDisk, ResizeRefusesReadOnlyChainsAndOversizeAndTakesTwoTebibytes) {
    chain_t chain;
    EXPECT_TRUE(Contains(FailureOf([&] { chain.Open()->Resize(4 * kBlock); }),
                         "Failed to resize multiunit disk (resize of difference VHD is not supported)"));

    chain.browser->readOnly = true;
    EXPECT_TRUE(Contains(FailureOf([&] { chain.Open()->Resize(4 * kBlock); }),
                         "Failed to resize disk: disk is opened in read only mode"));

    // A fixed unit in a sparse file, so that two tebibytes cost nothing.
    auto browser = boost::make_shared<object_browser_t>();
    auto file = boost::make_shared<filesys::CSparseMemoryFileObject>(L"/d/fixed.vhd");
    const auto footer =
        vhd_footer_t::CreateFixed(1048576, detail::CalcGeometry(1048576), vhdtest::kTestId, 0);
    const std::string footerBytes = vhdtest::FooterBytes(*footer);
    file->DoWrite(1048576, footerBytes.data(), 512);
    (*browser->files)[L"/d/fixed.vhd"] = file;
    const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/fixed.vhd");
    EXPECT_EQ(disk->GetDiskProps().type, "Fixed");
    const std::string tooLarge =
        "Requested disk size is too large: 2199023255553 bytes. Max VHD size is 2199023255552 bytes";
    EXPECT_TRUE(Contains(FailureOf([&] { disk->Resize(CVhdDisk::kMaxDiskSize + 1); }), tooLarge));
    EXPECT_TRUE(Contains(FailureOf([&] { disk->Resize(CVhdDisk::kMaxDiskSize + 1); }),
                         "CVhdDisk::Resize: failed to resize disk"));
    EXPECT_EQ(disk->GetDiskSize(), 1048576u);
    EXPECT_EQ(FailureOf([&] { disk->Resize(CVhdDisk::kMaxDiskSize); }), kNoFailure);
    EXPECT_EQ(disk->GetDiskSize(), CVhdDisk::kMaxDiskSize);
}

TEST(VhdDisk, ParentsOpenByTheRelativeLocatorFirstThenByTheAbsoluteOne) {
    {
        // The relative locator names nothing beside the child.
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd",
                Differencing({{"W2ru", L"other.vhd"}, {"W2ku", L"/d/base.vhd"}}));
        logging::log_capture_t capture;
        const auto disk = chain.Open();
        ASSERT_EQ(disk->GetUnitCount(), 2u);
        EXPECT_EQ(disk->GetUnit(1)->GetFullPath(), L"/d/base.vhd");
        EXPECT_EQ(
            capture.CountLinesWith("Failed to open disk by path '/d/other.vhd', trying to open it using "
                                   "absolute path '/d/base.vhd'"),
            1u);
        EXPECT_EQ(capture.CountLinesWith("Adding create/open file retry logic for disk '/d/child.vhd'."), 1u);
    }
    {
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd",
                Differencing({{"W2ru", L"base.vhd"}, {"W2ku", L"C:\\base.vhd"}}));
        const auto disk = chain.Open();
        ASSERT_EQ(disk->GetUnitCount(), 2u);
        EXPECT_EQ(disk->GetUnit(1)->GetFullPath(), L"/d/base.vhd");
    }
    {
        // Neither candidate exists: no disk.
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd", Differencing({{"W2ku", L"/d/gone.vhd"}}));
        const std::string failure = FailureOf([&] { chain.Open(); });
        EXPECT_TRUE(Contains(failure, "vhd disk: init: \"/d/child.vhd\"")) << failure;
        EXPECT_TRUE(Contains(failure, "/d/gone.vhd")) << failure;
    }
    {
        // Both locators name the same missing file: it is tried once, and no fallback is logged.
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd",
                Differencing({{"W2ru", L"gone.vhd"}, {"W2ku", L"/d/gone.vhd"}}));
        logging::log_capture_t capture;
        const std::string failure = FailureOf([&] { chain.Open(); });
        EXPECT_TRUE(Contains(failure, "/d/gone.vhd")) << failure;
        EXPECT_EQ(capture.CountLinesWith("Failed to open disk by path"), 0u);
    }
}

// Where a parent is looked for, from what the child names: the relative locator below the child's
// own folder (Windows' "\" and ".\" too), else the bare parent name beside it. What comes from the file
// never leads out of that folder nor names the folder itself.
TEST(VhdDisk, AParentIsLookedForBelowItsChildsFolder) {
    struct case_t {
        const char* name;
        std::wstring parentName;
        std::vector<vhdtest::locator_t> locators;
        std::wstring parent;  // the parent's path, or empty when the open is refused
        const char* refusal;
    };
    const case_t cases[] = {
        {"a bare relative locator", L"", {{"W2ru", L"base.vhd"}}, L"/d/base.vhd", ""},
        {"Windows' .\\", L"", {{"W2ru", L".\\base.vhd"}}, L"/d/base.vhd", ""},
        {"a leading ./", L"", {{"W2ru", L"./base.vhd"}}, L"/d/base.vhd", ""},
        {"a subfolder", L"", {{"W2ru", L".\\sub\\base.vhd"}}, L"/d/sub/base.vhd", ""},
        {"the parent name alone", L"base.vhd", {}, L"/d/base.vhd", ""},
        {"an empty relative locator and a name", L"base.vhd", {{"W2ru", L""}}, L"/d/base.vhd", ""},
        {"climbing out", L"", {{"W2ru", L"..\\base.vhd"}}, L"", "which leads out of its folder"},
        {"climbing out, with an absolute locator",
         L"",
         {{"W2ru", L"..\\base.vhd"}, {"W2ku", L"/d/sub/base.vhd"}},
         L"/d/sub/base.vhd",
         ""},
        {"climbing out below", L"", {{"W2ru", L"sub/../../base.vhd"}}, L"", "which leads out of its folder"},
        {"a drive", L"", {{"W2ru", L"C:\\d\\base.vhd"}}, L"", "which is not relative"},
        {"an absolute path", L"", {{"W2ru", L"/d/base.vhd"}}, L"", "which is not relative"},
        {"only .\\", L"", {{"W2ru", L".\\"}}, L"", "which names no file"},
        {"a name with a folder", L"/d/base.vhd", {}, L"", "its parent name '/d/base.vhd' is not a file name"},
        {"a name climbing out", L"..", {}, L"", "its parent name '..' is not a file name"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        chain_t chain;
        AddFile(*chain.browser, L"/d/sub/base.vhd", DynImage(4 * kBlock, kBlock, 4));
        AddFile(*chain.browser, L"/base.vhd", DynImage(4 * kBlock, kBlock, 4));
        AddFile(*chain.browser, L"/d/child.vhd",
                DynImage(4 * kBlock, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing, c.parentName,
                         c.locators));
        if (!c.parent.empty()) {
            const auto disk = chain.Open();
            ASSERT_EQ(disk->GetUnitCount(), 2u);
            EXPECT_EQ(disk->GetUnit(1)->GetFullPath(), c.parent);
            continue;
        }
        const std::string failure = FailureOf([&] { chain.Open(); });
        EXPECT_TRUE(Contains(failure, "vhd disk: init: \"/d/child.vhd\"")) << failure;
        EXPECT_TRUE(Contains(failure, "The differencing VHD '/d/child.vhd'")) << failure;
        EXPECT_TRUE(Contains(failure, c.refusal)) << failure;
    }
}

TEST(VhdDisk, ChainsThatLoopAreRefused) {
    {
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd", Differencing({{"W2ku", L"/d/child.vhd"}}));
        const std::string failure = FailureOf([&] { chain.Open(); });
        EXPECT_TRUE(Contains(failure, "vhd disk: init: \"/d/child.vhd\"")) << failure;
        EXPECT_TRUE(Contains(failure, "loops")) << failure;
    }
    {
        chain_t chain;
        AddFile(*chain.browser, L"/d/a.vhd", Differencing({{"W2ku", L"/d/b.vhd"}}));
        AddFile(*chain.browser, L"/d/b.vhd", Differencing({{"W2ku", L"/d/a.vhd"}}));
        const std::string failure =
            FailureOf([&] { boost::make_shared<CVhdDisk>(chain.browser, L"/d/a.vhd"); });
        EXPECT_TRUE(Contains(failure, "vhd disk: init: \"/d/a.vhd\"")) << failure;
        EXPECT_TRUE(Contains(failure, "loops")) << failure;
    }
}

// A differencing file that names no parent (a crafted one: no parent name, no locator or an empty
// one) is refused at open with its name; served alone, it would fail the blocks it lacks and read zeros
// where its parent's sectors belong. One named by its relative locator alone opens its parent by it.
TEST(VhdDisk, ADifferencingFileThatNamesNoParentIsRefused) {
    struct case_t {
        const char* name;
        std::vector<vhdtest::locator_t> locators;
        bool opens;
    };
    const case_t cases[] = {
        {"no locator", {}, false},
        {"an empty absolute locator", {{"W2ku", L""}}, false},
        {"empty locators of both kinds", {{"W2ru", L""}, {"W2ku", L""}}, false},
        {"another platform's locator only", {{"Mac ", L"/d/base.vhd"}}, false},
        {"the relative locator only", {{"W2ru", L"base.vhd"}}, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        chain_t chain;
        AddFile(*chain.browser, L"/d/child.vhd", Differencing(c.locators));
        if (c.opens) {
            const auto disk = chain.Open();
            ASSERT_EQ(disk->GetUnitCount(), 2u);
            EXPECT_EQ(disk->GetUnit(1)->GetFullPath(), L"/d/base.vhd");
            continue;
        }
        const std::string failure = FailureOf([&] { chain.Open(); });
        EXPECT_TRUE(Contains(failure, "vhd disk: init: \"/d/child.vhd\"")) << failure;
        EXPECT_TRUE(Contains(failure, "The differencing VHD '/d/child.vhd' names no parent")) << failure;
    }
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// On the host: each child's relative locator leads below its own folder (a chain across two folders,
// the forms Windows and other tools write), whatever stands beside the file first opened.
TEST(VhdDisk, AChainAcrossFoldersOpensOnTheHostByItsRelativeLocators) {
    struct case_t {
        const char* name;
        std::wstring toMiddle;  // the child's locator of sub/mid.vhd
        std::wstring toBase;    // mid.vhd's locator of base.vhd beside it
    };
    const case_t cases[] = {
        {"Windows' form", L".\\sub\\mid.vhd", L".\\base.vhd"},
        {"bare names", L"sub/mid.vhd", L"base.vhd"},
        {"a leading ./", L"./sub/mid.vhd", L"./base.vhd"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("vhdchain");
        std::filesystem::create_directories(dir.Path() / "d/sub");
        dir.WriteFile("d/sub/base.vhd", DynImage(4 * kBlock, kBlock, 4));
        // Beside the child, a file of the same name that is no image: found only by a wrong join.
        dir.WriteFile("d/base.vhd", std::string(4096, 'x'));
        dir.WriteFile("d/sub/mid.vhd",
                      DynImage(4 * kBlock, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing, L"",
                               {{"W2ru", c.toBase}}));
        dir.WriteFile("d/child.vhd",
                      DynImage(4 * kBlock, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing, L"",
                               {{"W2ru", c.toMiddle}}));
        logging::log_capture_t capture;
        CVhdDisk::ptr_t disk;
        ASSERT_EQ(FailureOf([&] { disk = OpenVhdDisk(dir / "d/child.vhd", true); }), kNoFailure);
        ASSERT_EQ(disk->GetUnitCount(), 3u);
        EXPECT_EQ(disk->GetUnit(1)->GetFullPath(), Wide(dir / "d/sub/mid.vhd"));
        EXPECT_EQ(disk->GetUnit(2)->GetFullPath(), Wide(dir / "d/sub/base.vhd"));
        EXPECT_EQ(capture.CountLinesWith("Failed to open disk by path"), 0u);
    }
}

// A parent named by a locator that leads to what is no file: the open is refused soon, naming it; a
// FIFO with no writer must not stop it for good.
TEST(VhdDisk, AParentThatIsNoFileIsRefusedWithoutWaiting) {
    struct case_t {
        const char* name;
        const char* code;
        std::string target;  // below the test's folder; the absolute locator names it in full
        std::string refusal;
    };
    const case_t cases[] = {
        {"a FIFO by the absolute locator", "W2ku", "d/fifo", "a FIFO stands at ["},
        {"a FIFO by the relative locator", "W2ru", "fifo", "a FIFO stands at ["},
        {"the folder by the absolute locator", "W2ku", "d", "a directory stands at ["},
        {"a file that is no image", "W2ru", "text.txt", "text.txt"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("vhdparent");
        std::filesystem::create_directory(dir.Path() / "d");
        dir.WriteFile("d/text.txt", std::string(4096, 'x'));
        ASSERT_EQ(::mkfifo((dir / "d/fifo").c_str(), 0600), 0);
        const std::wstring locator = std::string(c.code) == "W2ku" ? Wide(dir / c.target) : Wide(c.target);
        dir.WriteFile("d/child.vhd", DynImage(4 * kBlock, kBlock, 4, 1536,
                                              vhd_footer_t::kDiskTypeDifferencing, L"", {{c.code, locator}}));
        const std::string failure = FailureOf([&] { OpenVhdDisk(dir / "d/child.vhd", true); });
        EXPECT_TRUE(Contains(failure, c.refusal)) << failure;
        EXPECT_TRUE(Contains(failure, dir / "d/child.vhd")) << failure;
    }
}

// A fixed image of 4 GiB + 512 bytes whose data reads only count: the buffer is never touched.
struct counting_file_t : filesys::filesys_object_t {
    static constexpr uint64_t kData = (uint64_t{4} << 30) + 512;
    std::string footer;
    uint64_t total = 0;
    uint64_t largest = 0;
    counting_file_t() {
        footer = vhdtest::FooterBytes(
            *vhd_footer_t::CreateFixed(kData, detail::CalcGeometry(kData), vhdtest::kTestId, 0));
    }
    uint64_t DoGetSize() override { return kData + 512; }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset >= kData) {
            const uint64_t n = std::min<uint64_t>(length, kData + 512 - offset);
            std::memcpy(buffer, footer.data() + (offset - kData), n);
            return static_cast<uint32_t>(n);
        }
        const uint64_t n = std::min<uint64_t>(length, kData - offset);
        total += n;
        largest = std::max(largest, n);
        return static_cast<uint32_t>(n);
    }
    std::string ToString() const override { return "counting"; }
};

TEST(VhdDisk, RequestsOfFourGibibytesAndMoreAreServedWholeInPieces) {
    auto browser = boost::make_shared<object_browser_t>();
    auto file = boost::make_shared<counting_file_t>();
    (*browser->files)[L"/d/big.vhd"] = file;
    const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/big.vhd");
    ASSERT_EQ(disk->GetDiskSize(), counting_file_t::kData);
    const size_t size = counting_file_t::kData;
    void* buffer =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(buffer, MAP_FAILED);
    EXPECT_EQ(FailureOf([&] { disk->Read(0, size, buffer); }), kNoFailure);
    munmap(buffer, size);
    EXPECT_EQ(file->total, counting_file_t::kData);
    EXPECT_LE(file->largest, CVhdDisk::kMaxTransferPiece);
}

// An in-memory file whose asynchronous reads wait in a queue until the test runs them.
struct deferred_file_t : vhdtest::recording_file_t {
    std::shared_ptr<std::vector<std::function<void()>>> queue;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override {
        queue->push_back([this, offset, buffer, length, task] {
            const uint32_t n = named_string_object_t::DoRead(offset, buffer, length);
            task->Complete(n);
        });
    }
};

struct counting_task_t : io::disk::IAsyncIoTask {
    std::atomic<int> completes{0};
    std::atomic<int> failures{0};
    void Complete() override { ++completes; }
    void Failed(const std::exception&) override { ++failures; }
};

TEST(VhdDisk, AsyncReadCompletesOnceAfterEverySubReadAtEqualFileOffsets) {
    // The child holds block 0, the parent block 1: each is its file's first block, so both sub-reads
    // read the same file offset.
    auto queue = std::make_shared<std::vector<std::function<void()>>>();
    auto browser = boost::make_shared<object_browser_t>();
    for (const auto& [path, image] :
         {std::pair<std::wstring, std::string>{L"/d/base.vhd", DynImage(4 * kBlock, kBlock, 4)},
          {L"/d/child.vhd", Differencing({{"W2ku", L"/d/base.vhd"}})}}) {
        auto file = boost::make_shared<deferred_file_t>();
        file->bytes = image;
        file->queue = queue;
        (*browser->files)[path] = file;
    }
    WriteUnit(*browser, L"/d/base.vhd", kBlock, std::string(kBlock, 'p'));
    WriteUnit(*browser, L"/d/child.vhd", 0, std::string(kBlock, 'c'));
    const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd");

    std::string buffer(3 * kBlock, 'x');
    auto task = boost::make_shared<counting_task_t>();
    disk->ReadAsync(0, buffer.size(), buffer.data(), task);
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ(task->completes, 0);
    std::vector<std::thread> threads;
    for (auto& run : *queue)
        threads.emplace_back(run);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(task->completes, 1);
    EXPECT_EQ(task->failures, 0);
    EXPECT_EQ(buffer, std::string(kBlock, 'c') + std::string(kBlock, 'p') + std::string(kBlock, '\0'));

    // Nothing asynchronous to wait for: told at once, exactly once; misaligned: thrown, never told.
    auto empty = boost::make_shared<counting_task_t>();
    disk->ReadAsync(2 * kBlock, 0, buffer.data(), empty);
    EXPECT_EQ(empty->completes, 1);
    auto misaligned = boost::make_shared<counting_task_t>();
    EXPECT_TRUE(Contains(FailureOf([&] { disk->ReadAsync(100, 512, buffer.data(), misaligned); }),
                         "offset/size is not multiply size of disk sector (offset: 100, size: 512)"));
    EXPECT_EQ(misaligned->completes + misaligned->failures, 0);
}

// A read whose pieces go to two files, the child's first: the child's piece fails at once or waits,
// then the parent's file refuses its piece outright. The caller hears of the read once: a piece that
// fails during the dispatch is held until it ends, so the refusal's throw is the one outcome; a piece
// that fails later reaches the task.
TEST(VhdDisk, AnAsyncReadHasOneOutcomeWhenAPieceFailsAndAnotherIsRefused) {
    struct scripted_file_t : vhdtest::recording_file_t {
        std::function<void(const boost::shared_ptr<io::io_async_task_t>&)> read;
        void ReadAsync(uint64_t, void*, uint32_t,
                       const boost::shared_ptr<io::io_async_task_t>& task) override {
            read(task);
        }
    };
    struct case_t {
        const char* name;
        bool childFailsAtOnce;  // else its piece waits, and fails once the call returned
        int failures;           // what the task hears
        bool thrown;
    };
    const case_t cases[] = {
        {"the child's piece failed before the parent's was refused", true, 0, true},
        {"the parent's piece was refused before the child's failed", false, 0, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto browser = boost::make_shared<object_browser_t>();
        boost::shared_ptr<io::io_async_task_t> waiting;
        for (const auto& [path, image] :
             {std::pair<std::wstring, std::string>{L"/d/base.vhd", DynImage(4 * kBlock, kBlock, 4)},
              {L"/d/child.vhd", Differencing({{"W2ku", L"/d/base.vhd"}})}}) {
            auto file = boost::make_shared<scripted_file_t>();
            file->bytes = image;
            if (path == L"/d/base.vhd")
                file->read = [](const auto&) { throw exc::runtime_exc_t("the reader has ended"); };
            else if (c.childFailsAtOnce)
                file->read = [](const auto& task) { task->Failed(exc::runtime_exc_t("child piece failed")); };
            else
                file->read = [&waiting](const auto& task) { waiting = task; };
            (*browser->files)[path] = file;
        }
        WriteUnit(*browser, L"/d/base.vhd", kBlock, std::string(kBlock, 'p'));
        WriteUnit(*browser, L"/d/child.vhd", 0, std::string(kBlock, 'c'));
        const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd");
        std::string buffer(2 * kBlock, 'x');
        auto task = boost::make_shared<counting_task_t>();
        const std::string thrown = FailureOf([&] { disk->ReadAsync(0, buffer.size(), buffer.data(), task); });
        if (waiting) waiting->Failed(exc::runtime_exc_t("child piece failed"));
        waiting.reset();
        EXPECT_EQ(thrown != kNoFailure, c.thrown) << thrown;
        EXPECT_EQ(task->failures, c.failures);
        EXPECT_EQ(task->completes, 0);
    }
}

// A read whose piece fails during the dispatch is told after it, without the disk's lock: the task
// may take the lock's write side (a flush), which under the read side waited for itself.
TEST(VhdDisk, AReadThatFailsAtOnceIsToldWithoutTheDisksLock) {
    struct failing_file_t : vhdtest::recording_file_t {
        void ReadAsync(uint64_t, void*, uint32_t,
                       const boost::shared_ptr<io::io_async_task_t>& task) override {
            task->Failed(exc::runtime_exc_t("piece failed"));
        }
    };
    auto browser = boost::make_shared<object_browser_t>();
    auto file = boost::make_shared<failing_file_t>();
    file->bytes = DynImage(2 * kBlock, kBlock, 2);
    (*browser->files)[L"/d/one.vhd"] = file;
    WriteUnit(*browser, L"/d/one.vhd", 0, std::string(kBlock, 'o'));
    const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/one.vhd");
    struct flushing_task_t : io::disk::IAsyncIoTask {
        CVhdDisk* disk = nullptr;
        int failures = 0;
        std::string flushed;
        void Complete() override {}
        void Failed(const std::exception&) override {
            ++failures;
            flushed = FailureOf([&] { disk->Flush(); });
        }
    };
    const auto task = boost::make_shared<flushing_task_t>();
    task->disk = disk.get();
    std::string buffer(kBlock, 'x');
    EXPECT_EQ(FailureOf([&] { disk->ReadAsync(0, buffer.size(), buffer.data(), task); }), kNoFailure);
    EXPECT_EQ(task->failures, 1);
    EXPECT_EQ(task->flushed, kNoFailure);
}

// A parent larger than its child (both sizes come from the files): the disk has the child's size,
// and a read across its end gets nothing of the parent past it, through either face.
TEST(VhdDisk, AParentLargerThanItsChildSuppliesNothingPastTheDisksEnd) {
    auto browser = boost::make_shared<object_browser_t>();
    AddFile(*browser, L"/d/base.vhd", DynImage(4 * kBlock, kBlock, 4));
    AddFile(*browser, L"/d/child.vhd",
            DynImage(2 * kBlock, kBlock, 2, 1536, vhd_footer_t::kDiskTypeDifferencing, L"",
                     {{"W2ku", L"/d/base.vhd"}}));
    WriteUnit(*browser, L"/d/base.vhd", 0, std::string(4 * kBlock, 'p'));
    const auto disk = boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd");
    ASSERT_EQ(disk->GetDiskSize(), 2u * kBlock);

    std::string buffer(1024, 'x');
    EXPECT_EQ(disk->DoRead(2 * kBlock - 512, buffer.data(), 1024), 512u);
    EXPECT_EQ(buffer, std::string(512, 'p') + std::string(512, 'x'));
    EXPECT_EQ(disk->DoRead(2 * kBlock, buffer.data(), 512), 0u);
    EXPECT_TRUE(Contains(FailureOf([&] { disk->Read(2 * kBlock - 512, 1024, buffer.data()); }),
                         "Only '512' bytes were read from '/d/child.vhd' instead of requested '1024'."));
    std::string async(1024, 'x');
    auto task = boost::make_shared<counting_task_t>();
    disk->ReadAsync(2 * kBlock - 512, async.size(), async.data(), task);
    EXPECT_EQ(async, std::string(512, 'p') + std::string(512, 'x'));
}

TEST(VhdDisk, OpenVhdDiskReadsAQemuImageAndNamesThePathOnFailure) {
    vhdtest::no_sleep_clock_t clock;
    synch::CScopedTickClock scoped(clock);
    testsupport::TempDir dir;
    const std::string path = dir / "q.vhd";
    const auto made =
        vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", path, "4M"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 0x5a 1M 4k", path}).exitCode,
              0);
    for (const auto& open : {OpenVhdDisk, OpenVhdDiskNoCache}) {
        const auto disk = open(path, true);
        ASSERT_EQ(disk->GetDiskSize(), 4194304u);
        std::string buffer(8192, 'x');
        disk->Read(1048576 - 4096, buffer.size(), buffer.data());
        EXPECT_EQ(buffer, std::string(4096, '\0') + std::string(4096, '\x5a'));
        EXPECT_EQ(disk->TryGetDiskSize(), 4194304u);
    }
    const std::string missing = dir / "none.vhd";
    EXPECT_TRUE(
        Contains(FailureOf([&] { OpenVhdDiskNoCache(missing, false); }),
                 "Failed to open VHD '" + missing + "'. Is read-only: 'false'. With NoCache option."));
}

// A disk opened read-only writes nothing, so closing it flushes nothing (an fsync per close cost
// a round trip to the disk); one opened for writing still flushes what it wrote.
TEST(VhdDisk, AReadOnlyDiskIsClosedWithoutAFlush) {
    struct counting_t : posix::CRealSysCalls {
        std::atomic<int> fsyncs{0};
        int fsync(int fd) override {
            ++fsyncs;
            return posix::CRealSysCalls::fsync(fd);
        }
    } calls;
    testsupport::TempDir dir;
    const std::string path = dir / "q.vhd";
    const auto made =
        vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", path, "4M"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const posix::CScopedSysCalls installed(calls);
    {
        const auto disk = OpenVhdDisk(path, true);
        std::string buffer(4096, 'x');
        disk->Read(0, buffer.size(), buffer.data());
    }
    EXPECT_EQ(calls.fsyncs, 0);
    {
        const auto disk = OpenVhdDisk(path, false);
        const std::string data(4096, 'w');
        disk->Write(0, data.size(), data.data());
    }
    EXPECT_GE(calls.fsyncs, 1);
}

// A flush whose first fsync fails, on a disk opened through the reopening browser with a reopen at
// every transfer: every later flush fails without another fsync, though each write reopens the
// file and a new descriptor's fsync would not hear of the lost writeback. A fixed image refuses
// with the POSIX file's words and still takes writes; a dynamic one refuses writes too, with its own
// words. A disk opened anew writes, flushes and reads back.
TEST(VhdDisk, AFailedFsyncFailsEveryLaterFlushThroughTheReopeningBrowser) {
    struct failing_t : posix::CRealSysCalls {
        std::atomic<int> fsyncs{0};
        bool armed = false;  // the first fsync after arming fails with EIO
        int fsync(int fd) override {
            if (++fsyncs == 1 && armed) {
                errno = EIO;
                return -1;
            }
            return posix::CRealSysCalls::fsync(fd);
        }
    };
    struct reopen_every_transfer_t {
        filesys::reopen_options_source_t previous = filesys::SetReopenOptionsSource([] {
            return filesys::SReopenOptions{0, 0};
        });
        ~reopen_every_transfer_t() { filesys::SetReopenOptionsSource(previous); }
    } reopen;
    const struct {
        const char* subformat;
        const char* refusal;
        bool writesRefused;
    } cases[] = {
        {"fixed", "POSIX: An earlier flush of the file failed, so what was written before it may be lost",
         false},
        {"dynamic", "an earlier flush failed, so what was written since the last good flush may be lost",
         true},
    };
    const std::string data(kBlock, 'w');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subformat);
        testsupport::TempDir dir;
        const std::string path = dir / "r.vhd";
        const auto made =
            vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o",
                           std::string("subformat=") + c.subformat + ",force_size=on", path, "4M"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto open = [&] {
            return boost::make_shared<CVhdDisk>(boost::make_shared<filesys::host_file_browser_with_reopen_t>(
                                                    dir.Path().wstring(), false, false),
                                                Wide(path));
        };
        failing_t calls;
        {
            const posix::CScopedSysCalls installed(calls);
            auto disk = open();
            disk->Write(0, data.size(), data.data());
            calls.fsyncs = 0;
            calls.armed = true;
            const std::string first = FailureOf([&] { disk->Flush(); });
            EXPECT_TRUE(Contains(first, "POSIX: Failed to flush file buffers")) << first;
            for (uint64_t again = 1; again <= 2; ++again) {
                const std::string write =
                    FailureOf([&] { disk->Write(again * kBlock, data.size(), data.data()); });
                if (c.writesRefused)
                    EXPECT_TRUE(Contains(write, c.refusal)) << write;
                else
                    EXPECT_EQ(write, kNoFailure);
                const std::string flush = FailureOf([&] { disk->Flush(); });
                EXPECT_TRUE(Contains(flush, c.refusal)) << flush;
            }
            EXPECT_EQ(calls.fsyncs, 1) << "an fsync after the failed one";
            FailureOf([&] { disk.reset(); });
        }
        const auto disk = open();
        const std::string other(kBlock, 'n');
        disk->Write(3 * kBlock, other.size(), other.data());
        EXPECT_EQ(FailureOf([&] { disk->Flush(); }), kNoFailure);
        std::string back(other.size(), '\0');
        disk->Read(3 * kBlock, back.size(), back.data());
        EXPECT_EQ(back, other);
    }
}

}  // namespace
}  // namespace disklib::vhd
