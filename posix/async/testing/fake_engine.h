#pragma once

// A fake engine and a counting task for the tests of the asynchronous layer (header only, not part
// of the library).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "io/devices/io_async_task.h"
#include "posix/async/async_io.h"

namespace asynctest {

using io::async::SAsyncIoRequestResult;

// An engine whose completions the test hands out. Submissions are recorded; GetEvents waits until
// the test completes something, the time runs out or the engine is terminated. Terminate keeps the
// engine's contract: it wakes the waiters and waits for every call inside the engine before it
// returns, and refuses the calls that come after it. Any thread.
class fake_engine_t : public io::async::IAsyncEngine {
public:
    struct submission_t {
        uint32_t index;
        bool write;
        uint64_t size;
    };

    void ReadAsync(io::async::IFileHandle*, uint32_t index, void*, uint64_t size, uint64_t) override {
        const call_t call(*this);
        Record({index, false, size});
    }
    void WriteAsync(io::async::IFileHandle*, uint32_t index, const void*, uint64_t size, uint64_t) override {
        const call_t call(*this);
        Record({index, true, size});
    }
    void PrepareForWrite(io::async::IFileHandle*, uint64_t, uint64_t) override {}
    int GetEvents(std::vector<SAsyncIoRequestResult>& results, uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_terminated) return io::async::Terminated;
        ++m_calls;
        ++m_waiting;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_terminated || !m_events.empty(); });
        --m_waiting;
        --m_calls;
        m_changed.notify_all();
        if (m_terminated) return io::async::Terminated;
        if (m_events.empty()) return io::async::Timeout;
        results.insert(results.end(), m_events.begin(), m_events.end());
        m_events.clear();
        return io::async::Completed;
    }
    bool Cancel(uint32_t index) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled.push_back(index);
        return m_terminated || m_cancelSucceeds;
    }
    void Terminate() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_terminated = true;
        ++m_terminations;
        m_changed.notify_all();
        m_endWaiting = m_calls != 0;
        m_changed.wait(lock, [this] { return m_calls == 0; });
        m_endWaiting = false;
    }
    io::async::SRetryDecision QueryRetry(const SAsyncIoRequestResult&) override { return {}; }

    // Reports a completion of the request in slot `index`.
    void Finish(SAsyncIoRequestResult result) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(result));
        m_changed.notify_all();
    }
    std::vector<submission_t> Submissions() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_submissions;
    }
    size_t SubmissionCount() const { return Submissions().size(); }
    int Terminations() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_terminations;
    }
    // How many threads wait in GetEvents now.
    int Waiting() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    // Whether Terminate is waiting for calls inside the engine now.
    bool EndWaiting() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_endWaiting;
    }
    // The indexes the context asked to cancel, in order.
    std::vector<uint32_t> Cancelled() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_cancelled;
    }
    void SetCancelSucceeds(bool succeeds) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelSucceeds = succeeds;
    }

protected:
    // One submission inside the engine; refused (thrown) once the engine has ended.
    class call_t {
    public:
        explicit call_t(fake_engine_t& engine) : m_engine(engine) {
            const std::lock_guard<std::mutex> lock(engine.m_mutex);
            if (engine.m_terminated) throw std::runtime_error("io_submit failed: the engine has ended");
            ++engine.m_calls;
        }
        ~call_t() {
            const std::lock_guard<std::mutex> lock(m_engine.m_mutex);
            --m_engine.m_calls;
            m_engine.m_changed.notify_all();
        }
        call_t(const call_t&) = delete;
        call_t& operator=(const call_t&) = delete;

    private:
        fake_engine_t& m_engine;
    };

    void Record(submission_t submission) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_submissions.push_back(submission);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<submission_t> m_submissions;
    std::deque<SAsyncIoRequestResult> m_events;
    std::vector<uint32_t> m_cancelled;
    bool m_terminated = false;
    bool m_cancelSucceeds = false;
    bool m_endWaiting = false;
    int m_terminations = 0;
    int m_waiting = 0;
    int m_calls = 0;  // submissions and waits inside the engine
};

// A fake engine that holds every read inside ReadAsync until the test lets it through (the kernel
// taking its time over io_submit), and then accepts it or refuses it.
class gated_engine_t : public fake_engine_t {
public:
    void ReadAsync(io::async::IFileHandle*, uint32_t index, void*, uint64_t size, uint64_t) override {
        const call_t call(*this);
        std::unique_lock<std::mutex> lock(m_gateMutex);
        ++m_inside;
        m_gateChanged.notify_all();
        m_gateChanged.wait(lock, [this] { return !m_passes.empty(); });
        const bool accept = m_passes.front();
        m_passes.pop_front();
        --m_inside;
        lock.unlock();
        if (!accept) throw std::runtime_error("io_submit refused the read");
        Record({index, false, size});
    }
    // Lets the next read held (or the next to come) through: accepted or refused.
    void Let(bool accept = true) {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        m_passes.push_back(accept);
        m_gateChanged.notify_all();
    }
    // How many reads are held inside now.
    int Inside() const {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_inside;
    }

private:
    mutable std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    std::deque<bool> m_passes;
    int m_inside = 0;
};

// Counts how its request ended, and on which thread; every request must end exactly once.
class counted_task_t : public io::io_async_task_t {
public:
    void Complete(uint64_t bytes) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_bytes = bytes;
        m_thread = std::this_thread::get_id();
    }
    void Failed(const std::exception& e) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_failure = e.what();
        m_thread = std::this_thread::get_id();
    }
    int Calls() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::string Failure() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    uint64_t Bytes() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    // The thread that told it last.
    std::thread::id Thread() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

private:
    mutable std::mutex m_mutex;
    int m_calls = 0;
    uint64_t m_bytes = 0;
    std::string m_failure;
    std::thread::id m_thread;
};

// A counting task that runs `inside` in its Complete before it counts: a task that acts on its
// context (submits, waits) on the thread that tells it.
class acting_task_t : public counted_task_t {
public:
    std::function<void()> inside;
    void Complete(uint64_t bytes) override {
        if (inside) inside();
        counted_task_t::Complete(bytes);
    }
};

}  // namespace asynctest
