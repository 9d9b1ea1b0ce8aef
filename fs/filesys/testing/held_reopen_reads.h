#pragma once

// A seam for the tests of the reopening host file object and of the disks over it (header only, not
// part of the library).

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/filesys/host_file_with_reopen.h"

namespace filesystest {

// Asynchronous reads that the test completes when it says, each remembering the file it went to.
class held_reads_t {
public:
    struct read_t {
        boost::weak_ptr<posix::posix_file_t> file;
        boost::shared_ptr<io::io_async_task_t> task;
        uint32_t length;
    };

    held_reads_t() {
        s_reads.clear();
        s_refuse = false;
        m_previous = filesys::SetReopenAsyncReadSeam(&Issue);
    }
    ~held_reads_t() {
        filesys::SetReopenAsyncReadSeam(m_previous);
        s_reads.clear();
    }

    // The next reads are refused as by a reader that has ended, until told otherwise.
    static void Refuse(bool refuse) { s_refuse = refuse; }
    static void Issue(const posix::posix_file_ptr_t& file, void*, size_t length, uint64_t,
                      const boost::shared_ptr<io::io_async_task_t>& task) {
        if (s_refuse) throw exc::runtime_exc_t("the reader has ended");
        const std::lock_guard<std::mutex> lock(s_lock);
        s_reads.push_back({file, task, static_cast<uint32_t>(length)});
    }
    static size_t Count() {
        const std::lock_guard<std::mutex> lock(s_lock);
        return s_reads.size();
    }
    static read_t At(size_t i) {
        const std::lock_guard<std::mutex> lock(s_lock);
        return s_reads.at(i);
    }
    // Completes read i, outside the lock: the completion takes the object's own.
    static void Complete(size_t i) {
        boost::shared_ptr<io::io_async_task_t> task;
        uint32_t length = 0;
        {
            const std::lock_guard<std::mutex> lock(s_lock);
            task.swap(s_reads.at(i).task);
            length = s_reads.at(i).length;
        }
        task->Complete(length);
    }

private:
    static inline std::mutex s_lock;
    static inline std::vector<read_t> s_reads;
    static inline std::atomic<bool> s_refuse{false};
    filesys::reopen_async_read_t m_previous;
};

// An options source: once a promise is armed, the next transfer reaches the reopen period (0) and
// reopens the file (the promise is kept as it asks for the options, before it takes the object's
// lock). Every other transfer is far from the period.
struct one_period_reached_t {
    static inline std::promise<void>* armed = nullptr;
    static filesys::SReopenOptions Options() {
        if (armed) {
            std::exchange(armed, nullptr)->set_value();
            return {0, 0};
        }
        return {-1, 0};
    }
};

}  // namespace filesystest
