// The host file objects a disk reads and writes through, used by several threads at once as a disk
// uses them: readers (synchronous and asynchronous) beside writers, each at its own offsets. Every
// transfer goes to its own offset: with a shared position, a write moved it under a read and each
// got the other's bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/filesys/host_file_aligned.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/testing/fake_browser.h"
#include "posix/files/posix_file.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace file_objects_threads_test {

using filesystest::Wide;

constexpr uint32_t kHalf = 1u << 20;
constexpr uint32_t kSector = 512;

std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The options of the reopening object for one scope: every transfer reopens the file.
class reopen_every_transfer_t {
public:
    reopen_every_transfer_t() {
        m_previous = filesys::SetReopenOptionsSource([] { return filesys::SReopenOptions{0, 0}; });
    }
    ~reopen_every_transfer_t() { filesys::SetReopenOptionsSource(m_previous); }

private:
    filesys::reopen_options_source_t m_previous;
};

struct kind_t {
    const char* name;
    bool direct;
    std::function<filesys::filesys_object_ptr_t(const std::string& path)> open;
};

// Counts the asynchronous reads whose bytes were wrong, and how many were told.
struct checking_task_t : io::io_async_task_t {
    checking_task_t(std::string bytes, std::string expected, std::atomic<int>& wrong, std::atomic<int>& told)
        : bytes(std::move(bytes)), expected(std::move(expected)), wrong(wrong), told(told) {}
    void Complete(uint64_t n) override {
        if (n != expected.size() || bytes != expected) ++wrong;
        ++told;
    }
    void Failed(const std::exception&) override {
        ++wrong;
        ++told;
    }
    std::string bytes;
    const std::string expected;
    std::atomic<int>& wrong;
    std::atomic<int>& told;
};

// Readers of the first half (which nobody writes), synchronous and asynchronous, at offsets and
// lengths of any alignment, beside two writers that patch alternate sectors of the second half in
// pieces that share units: every read gets its own bytes, and the file ends as the writes made it.
TEST(HostFileObjectsThreads, ReadersBesideWritersEachGetTheirOwnBytes) {
    const kind_t kinds[] = {
        {"plain", false,
         [](const std::string& path) {
             return boost::make_shared<filesys::host_file_object_t>(Wide(path), false);
         }},
        {"plain, asynchronous reads", false,
         [](const std::string& path) {
             return boost::make_shared<filesys::host_file_object_t>(
                 Wide(path), posix::posix_file_t::OpenFile4ReadWrite(util::str_t(path), true), true);
         }},
        {"aligned, direct", true,
         [](const std::string& path) {
             return boost::make_shared<filesys::host_file_object_aligned_t>(Wide(path), false, true);
         }},
        {"reopening, cached", false,
         [](const std::string& path) {
             return boost::make_shared<filesys::host_file_object_with_reopen_t>(Wide(path), false, true);
         }},
        {"reopening, direct", true,
         [](const std::string& path) {
             return boost::make_shared<filesys::host_file_object_with_reopen_t>(Wide(path), false, true,
                                                                                true);
         }},
    };
    for (const kind_t& kind : kinds) {
        SCOPED_TRACE(kind.name);
        testsupport::TempDir dir("fot");
        const std::string initial = Pattern(2 * kHalf, 7);
        const std::string path = dir.WriteFile("a.bin", initial);
        if (kind.direct && !posix::posix_file_t::OpenFile4ReadDirect(util::str_t(path))->IsDirectIo()) {
            std::printf("skipped: the temporary folder's file system refuses direct I/O\n");
            continue;
        }
        const reopen_every_transfer_t reopen;
        const filesys::filesys_object_ptr_t file = kind.open(path);
        std::atomic<int> wrongSync{0};
        std::atomic<int> wrongAsync{0};
        std::atomic<int> issued{0};
        std::atomic<int> told{0};
        std::atomic<int> failures{0};
        const auto reader = [&](uint32_t seed) {
            std::mt19937 random(seed);
            std::vector<char> space(70000);
            for (int i = 0; i < 200; ++i) {
                const uint32_t length = 1 + random() % 65536;  // below kHalf
                const uint64_t offset = random() % (kHalf - length);
                char* const buffer = space.data() + random() % 3;
                try {
                    if (i % 2 == 0) {
                        if (file->DoRead(offset, buffer, length) != length ||
                            std::memcmp(buffer, initial.data() + offset, length) != 0)
                            ++wrongSync;
                    } else {
                        auto task = boost::make_shared<checking_task_t>(
                            std::string(length, '\0'), initial.substr(offset, length), wrongAsync, told);
                        ++issued;
                        file->ReadAsync(offset, task->bytes.data(), length, task);
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        };
        // Writer w patches the sectors of parity w in pieces of one to three sectors' worth (bar one
        // byte either side), so that the two writers' pieces share units.
        std::string model = initial;
        const auto writer = [&](uint32_t w) {
            const std::string bytes = Pattern(kHalf, 100 + w);
            for (uint64_t sector = w; sector * kSector < kHalf; sector += 2) {
                const uint64_t offset = kHalf + sector * kSector + 1;
                const uint32_t length = kSector - 2;
                try {
                    if (file->DoWrite(offset, bytes.data() + sector * kSector, length) != length) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
                std::memcpy(model.data() + offset, bytes.data() + sector * kSector, length);
            }
        };
        {
            std::vector<std::thread> threads;
            for (uint32_t r = 0; r < 4; ++r)
                threads.emplace_back(reader, r);
            threads.emplace_back(writer, 0);
            threads.emplace_back(writer, 1);
            for (auto& thread : threads)
                thread.join();
        }
        ASSERT_TRUE(threads_testing::Await([&] { return told == issued; }));
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(wrongSync, 0);
        EXPECT_EQ(wrongAsync, 0);
        file->Close();
        EXPECT_TRUE(testsupport::ReadFile(path) == model) << "the writes did not all land";
    }
}

}  // namespace file_objects_threads_test
