#include "disk/core/multi_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "disk/core/testing/disk_fakes.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "tests/support/failure_of.h"
#include "threads/testing/await.h"

namespace multi_disk_test {

using disklib::multi::CMultiDisk;
using disklib::multi::SMultiDiskSpec;
using testsupport::FailureOf;

const std::string kNotice = "--wn:Direct NFS connection is not available, failing over to network mode...";

// Collects what the process's standard-output multiplexor hands out.
class Collector : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string& message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        messages.push_back(message);
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return messages;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> messages;
};

// Parts are "part://<name>" paths that a fake disk kind opens from the fixture's table; names in
// `unopenable` fail to open.
struct MultiDisk : public ::testing::Test {
    std::map<std::string, io::disk::disk_t::ptr_t> parts;
    std::set<std::string> unopenable;
    std::vector<std::string> opened;
    disklib::CScopedDiskKind kind{disklib::EDiskKind::Emulated, PartKind()};
    boost::shared_ptr<Collector> collector = boost::make_shared<Collector>();
    logging::log_capture_t capture;

    void SetUp() override { CCommonLibCtx::Instance()->GetCoutMultiplexor()->Register(collector); }
    void TearDown() override { CCommonLibCtx::Instance()->GetCoutMultiplexor()->Remove(collector); }

    disklib::SDiskKind PartKind() {
        disklib::SDiskKind hooks;
        hooks.isPath = [](const std::string& path) { return path.starts_with("part://"); };
        hooks.open = [this](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
            const std::string name = path.substr(7);
            opened.push_back(name + (readOnly ? " read-only" : " writable"));
            if (unopenable.count(name) != 0) throw exc::runtime_exc_t("cannot open " + name);
            return parts.at(name);
        };
        return hooks;
    }
    boost::shared_ptr<disktest::FakeDisk> AddPart(const std::string& name) {
        const auto disk = boost::make_shared<disktest::FakeDisk>(4096, name);
        parts[name] = disk;
        return disk;
    }
    static SMultiDiskSpec Spec(const std::vector<std::string>& names) {
        SMultiDiskSpec spec("multi://test");
        for (const std::string& name : names)
            spec.speclinks.push_back("part://" + name);
        return spec;
    }
    boost::shared_ptr<CMultiDisk> Create(const std::vector<std::string>& names, bool readOnly = true) {
        return CMultiDisk::Create(Spec(names), readOnly, {}, true);
    }
    std::string ReadAt(CMultiDisk& disk, uint64_t offset) {
        std::string bytes(4, '\0');
        disk.Read(offset, bytes.size(), bytes.data());
        return bytes;
    }
};

TEST_F(MultiDisk, TheFirstPartThatOpensServesEverything) {
    const auto a = AddPart("A");
    AddPart("B");
    const auto disk = Create({"A", "B"}, false);
    EXPECT_EQ(opened, std::vector<std::string>{"A writable"});
    EXPECT_EQ(ReadAt(*disk, 26), "abcd");
    EXPECT_EQ(disk->GetPath4Log(), "A");
    EXPECT_EQ(disk->GetDiskSize(), 4096u);
    EXPECT_EQ(disk->TryGetDiskSize(), 4097u);
    EXPECT_EQ(disk->GetLogicalSectorSize(), 4096u);
    EXPECT_TRUE(disk->IsManualExpandRequired());
    disk->TryCreateTracker(4096, 512, {}, {});
    disk->TryCreateUnaccountedChangesMatrix({});
    disk->TryCreateReader(1, 2, {}, 3);
    disk->TryCreateDefinedBlockMask(512);
    disk->OnUpdateFailed({});
    disk->Resize(8192);
    EXPECT_EQ(a->calls,
              (std::vector<std::string>{"Read(26,4)", "TryCreateTracker(4096,512)",
                                        "TryCreateUnaccountedChangesMatrix", "TryCreateReader(1,2,3)",
                                        "TryCreateDefinedBlockMask(512)", "OnUpdateFailed", "Resize(8192)"}));
    EXPECT_TRUE(disk->HasNextDisk());
    EXPECT_EQ(capture.CountLinesWith(kNotice), 0u);
    EXPECT_TRUE(collector->Messages().empty());
    // A part without an asynchronous face.
    EXPECT_FALSE(disk->IsAsyncIoEnabled());
    EXPECT_EQ(disk->GetPreReadBufSize(), 0u);
    EXPECT_EQ(disk->GetPreReadBufSizeFor(100), 0u);
    EXPECT_EQ(disk->GetPreReadQueueDepth(), 0u);
}

TEST_F(MultiDisk, APartThatDoesNotOpenIsSkippedWithANotice) {
    unopenable = {"A"};
    AddPart("B");
    const auto disk = Create({"A", "B"});
    EXPECT_EQ(opened, (std::vector<std::string>{"A read-only", "B read-only"}));
    EXPECT_EQ(disk->GetPath4Log(), "B");
    const std::string log = capture.GetText();
    const size_t cannotOpen = log.find("Cannot open disk. ");
    ASSERT_NE(cannotOpen, std::string::npos) << log;
    EXPECT_NE(log.find("cannot open A", cannotOpen), std::string::npos) << log;
    EXPECT_GT(log.find(kNotice), cannotOpen) << log;
    EXPECT_EQ(collector->Messages(), std::vector<std::string>{"--asyncNtf:" + kNotice});
    EXPECT_FALSE(disk->HasNextDisk());
}

TEST_F(MultiDisk, AFailedOperationMovesOnToTheNextPartForGood) {
    const auto a = AddPart("A");
    const auto b = AddPart("B");
    a->readFailure = "A is down";
    const auto disk = Create({"A", "B"});
    EXPECT_EQ(ReadAt(*disk, 0), "abcd");
    EXPECT_EQ(a->calls, std::vector<std::string>{"Read(0,4)"});
    EXPECT_EQ(b->calls, std::vector<std::string>{"Read(0,4)"});
    EXPECT_EQ(capture.CountLinesWith("Error in CMultiDisk::Read()"), 1u) << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith(kNotice), 1u);
    EXPECT_EQ(collector->Messages(), std::vector<std::string>{"--asyncNtf:" + kNotice});
    // Later operations go to B, and B's own failure comes out unchanged: no part is left.
    a->readFailure.clear();
    b->readFailure = "B is down";
    EXPECT_EQ(disk->GetPath4Log(), "B");
    EXPECT_EQ(FailureOf([&] { ReadAt(*disk, 0); }), "B is down");
    EXPECT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(capture.CountLinesWith("Error in CMultiDisk::Read()"), 1u);
}

TEST_F(MultiDisk, RunningOutOfParts) {
    unopenable = {"A", "B"};
    EXPECT_EQ(FailureOf([&] { Create({"A", "B"}); }), "cannot open B");
    EXPECT_EQ(FailureOf([&] { Create({}); }), "No disks are found in CMultiDisk::OpenNextDisk()");
    EXPECT_EQ(FailureOf([] { disklib::OpenDisk("multi://<multilinks/>", true, {}, false); }),
              "No disks are found in CMultiDisk::OpenNextDisk()");

    // A fails at its first read and B cannot be opened: the read fails with B's failure, and the
    // disk is left without a part.
    unopenable = {"B"};
    AddPart("A")->readFailure = "A is down";
    const auto disk = Create({"A", "B"});
    EXPECT_EQ(FailureOf([&] { ReadAt(*disk, 0); }), "cannot open B");
    const std::string noPart = "Pointer to the current disk is not initialized in CMultiDisk::";
    for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"Read", [&] { ReadAt(*disk, 0); }},
             {"Write", [&] { disk->Write(0, 1, "x"); }},
             {"GetDiskSize", [&] { disk->GetDiskSize(); }},
             {"TryCreateTracker", [&] { disk->TryCreateTracker(1, 1, {}, {}); }},
             {"TryCreateUnaccountedChangesMatrix", [&] { disk->TryCreateUnaccountedChangesMatrix({}); }},
             {"TryCreateReader", [&] { disk->TryCreateReader(0, 0, {}, 0); }},
             {"Resize", [&] { disk->Resize(1); }},
             {"GetLogicalSectorSize", [&] { disk->GetLogicalSectorSize(); }},
             {"GetPath4Log", [&] { disk->GetPath4Log(); }},
             {"OnUpdateFailed", [&] { disk->OnUpdateFailed({}); }},
             {"IsManualExpandRequired", [&] { disk->IsManualExpandRequired(); }},
         })
        EXPECT_EQ(FailureOf(operation), noPart + name + "()");
    EXPECT_EQ(disk->TryGetDiskSize(), io::kUnknownSize);
    EXPECT_EQ(disk->TryCreateDefinedBlockMask(512), nullptr);
    EXPECT_FALSE(disk->IsAsyncIoEnabled());
    EXPECT_EQ(disk->GetPreReadQueueDepth(), 0u);
}

TEST_F(MultiDisk, EachPartIsFlushedAfterItsFirstWrite) {
    const auto a = boost::make_shared<disktest::FakeAsyncDisk>(4096);
    const auto b = boost::make_shared<disktest::FakeAsyncDisk>(4096);
    parts["A"] = a;
    parts["B"] = b;
    const auto disk = Create({"A", "B"}, false);
    disk->Write(0, 3, "xyz");
    disk->WriteAsync(3, buffers::CAnyBufferHolder::Create("uvw", 3));
    disk->Flush();
    EXPECT_EQ(a->inner.calls, (std::vector<std::string>{"Write(0,3)", "Flush(disk)", "Write(3,3)"}));
    EXPECT_EQ(a->inner.bytes.substr(0, 6), "xyzuvw");

    a->inner.readFailure = "A is down";
    EXPECT_EQ(ReadAt(*disk, 4), "efgh");
    disk->Write(0, 1, "1");
    disk->Write(1, 1, "2");
    EXPECT_EQ(b->inner.calls,
              (std::vector<std::string>{"Read(4,4)", "Write(0,1)", "Flush(disk)", "Write(1,1)"}));
}

// A flushable part whose flush fails.
class FailingFlush : public disktest::FakeAsyncDisk {
public:
    FailingFlush() : FakeAsyncDisk(4096) {}
    void FlushDisk() override { throw exc::runtime_exc_t("flush failed"); }
};

TEST_F(MultiDisk, AFailedFirstFlushRepeatsTheWriteOnTheNextPart) {
    parts["A"] = boost::make_shared<FailingFlush>();
    const auto b = AddPart("B");
    const auto disk = Create({"A", "B"}, false);
    disk->Write(8, 2, "zz");
    EXPECT_EQ(b->calls, std::vector<std::string>{"Write(8,2)"});
    EXPECT_EQ(b->bytes.substr(8, 2), "zz");
    EXPECT_EQ(capture.CountLinesWith("Error in CMultiDisk::Write()"), 1u);
}

TEST_F(MultiDisk, AsynchronousReads) {
    const auto a = boost::make_shared<disktest::FakeAsyncDisk>(4096);
    parts["A"] = a;
    AddPart("B");
    const auto disk = Create({"A", "B"});
    EXPECT_TRUE(disk->IsAsyncIoEnabled());
    EXPECT_EQ(disk->GetPreReadBufSize(), 65536u);
    EXPECT_EQ(disk->GetPreReadBufSizeFor(100), 200u);
    EXPECT_EQ(disk->GetPreReadQueueDepth(), 8u);

    std::string bytes(4, '\0');
    const auto task = boost::make_shared<disktest::RecordingTask>();
    disk->ReadAsync(0, 4, bytes.data(), task);
    EXPECT_EQ(a->inner.calls, std::vector<std::string>{"ReadAsync(0,4)"});
    EXPECT_EQ(task->outcomes, std::vector<std::string>{"complete"});

    // Without asynchronous I/O, a synchronous read with fail-over, told to the task.
    a->asyncEnabled = false;
    a->inner.readFailure = "A is down";
    disk->ReadAsync(2, 4, bytes.data(), task);
    EXPECT_EQ(bytes, "cdef");
    EXPECT_EQ(task->outcomes, (std::vector<std::string>{"complete", "complete"}));
    EXPECT_EQ(disk->GetPath4Log(), "B");

    boost::dynamic_pointer_cast<disktest::FakeDisk>(parts["B"])->readFailure = "B is down";
    // A read that fails on every part left has one outcome, the throw: the task hears nothing.
    EXPECT_EQ(FailureOf([&] { disk->ReadAsync(0, 4, bytes.data(), task); }), "B is down");
    EXPECT_EQ(task->outcomes, (std::vector<std::string>{"complete", "complete"}));
}

// An asynchronous face whose reads wait for the test to tell them, and which may keep one caller
// inside: the nth read (a queue that is full until a completion comes) or the flush after the first
// write (one that waits for the reads in flight). Any thread.
class held_face_disk_t : public disktest::FakeAsyncDisk {
public:
    held_face_disk_t() : FakeAsyncDisk(4096) {}
    void ReadAsync(io::stream_pos_t, size_t, void*, const io::disk::IAsyncIoTask::ptr_t& task) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_tasks.push_back(task);
        m_changed.notify_all();
        if (m_tasks.size() == heldRead) Hold(lock);
    }
    void FlushDisk() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (holdFlush) Hold(lock);
    }
    size_t Reads() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }
    bool Holding() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    io::disk::IAsyncIoTask::ptr_t Task(size_t n) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.at(n);
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    size_t heldRead = 0;  // from 1; 0 holds none
    bool holdFlush = false;

private:
    void Hold(std::unique_lock<std::mutex>& lock) {
        m_holding = true;
        m_changed.wait(lock, [this] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<io::disk::IAsyncIoTask::ptr_t> m_tasks;
    bool m_holding = false;
    bool m_released = false;
};

// A read's task, told on the part's thread, reads on through the disk while another caller is kept
// inside the part by an operation it forwarded: the task must not wait for that caller, which may be
// waiting for the task's thread.
TEST_F(MultiDisk, ATaskReadsOnWhileAnotherCallerWaitsInsideThePart) {
    struct case_t {
        const char* name;
        bool byFlush;  // the caller's first write flushes; otherwise its read waits for room
    };
    const case_t cases[] = {{"a read that waits for room", false}, {"the flush after the first write", true}};
    struct reading_on_task_t : io::disk::IAsyncIoTask {
        CMultiDisk* disk = nullptr;
        std::string bytes = std::string(4, '\0');
        std::atomic<bool> returned{false};
        void Complete() override {
            disk->ReadAsync(8, 4, bytes.data(), boost::make_shared<disktest::RecordingTask>());
            returned = true;
        }
        void Failed(const std::exception&) override { returned = true; }
    };
    const auto run = [this](const case_t& c) {
        const auto part = boost::make_shared<held_face_disk_t>();
        part->heldRead = c.byFlush ? 0 : 2;
        part->holdFlush = c.byFlush;
        parts["A"] = part;
        const auto disk = Create({"A"}, false);
        const auto task = boost::make_shared<reading_on_task_t>();
        task->disk = disk.get();
        disk->ReadAsync(0, 4, task->bytes.data(), task);
        std::string other(4, '\0');
        std::thread waiting([&] {
            if (c.byFlush)
                disk->Write(4, 3, "xyz");
            else
                disk->ReadAsync(4, 4, other.data(), boost::make_shared<disktest::RecordingTask>());
        });
        ASSERT_TRUE(threads_testing::Await([&] { return part->Holding(); }));
        // Told on a thread of its own, as the part's completions are.
        std::thread telling([&] { part->Task(0)->Complete(); });
        const bool returned = threads_testing::Await([&] { return task->returned.load(); });
        part->Release();
        telling.join();
        waiting.join();
        ASSERT_TRUE(returned);
        EXPECT_EQ(part->Reads(), c.byFlush ? 2u : 3u);
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST_F(MultiDisk, TheOpenerMakesMultiPartDisksAndMapsTheirPartsUnlessAlreadyMapped) {
    AddPart("A");
    CCommonLibCtx::Instance()->SetPathForPrefix("multitestalias://", "part://");
    const std::string path = "Multi://<multilinks><speclink>multitestalias://A</speclink></multilinks>";
    const io::disk::disk_t::ptr_t disk = disklib::OpenDisk(path, true, {}, false);
    ASSERT_TRUE(boost::dynamic_pointer_cast<CMultiDisk>(disk));
    EXPECT_EQ(disk->GetPath4Log(), "A");
    EXPECT_EQ(FailureOf([&] { disklib::OpenDisk(path, true, {}, true); }),
              "DiskLib: Unrecognized disk path: [multitestalias://A].");
}

}  // namespace multi_disk_test
