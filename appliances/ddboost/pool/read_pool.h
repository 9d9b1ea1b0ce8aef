#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "appliances/ddboost/path/ddboost_path.h"

namespace posix {
class posix_manual_reset_event_t;
}
namespace synch {
class completion_port_t;
class thread_t;
}  // namespace synch

namespace ddboost {

class CDDBoostConnection;

// How a queued read ends, called on a worker thread: OnCompleted when the read returned (at the
// end of the file the buffer may hold fewer bytes than asked), OnFailed otherwise.
class IPoolTaskCallback {
public:
    virtual ~IPoolTaskCallback() = default;
    virtual void OnCompleted() = 0;
    virtual void OnFailed(const std::exception& e) = 0;
};

struct SPoolTask {
    uint64_t offset = 0;
    void* buffer = nullptr;  // the client's, at least `size` bytes
    uint64_t size = 0;
    boost::shared_ptr<IPoolTaskCallback> callback;
};

// Reads one file over several storage connections at once; files are registered first, then
// reads are queued against them by index.
class IDDBoostFileReadPool {
public:
    virtual ~IDDBoostFileReadPool() = default;
    virtual void QueueRead(uint64_t fileIndex, uint64_t offset, void* buffer, uint64_t size,
                           const boost::shared_ptr<IPoolTaskCallback>& callback) = 0;
    virtual uint64_t AddFile(const CDDBoostPath::ptr_t& path) = 0;
};

// The tasks of the file being served, first in first out, without bound. The event is set on every
// push and on stop, and cleared only under the mutex when the queue is empty and running, so no
// push is missed; a task pushed after the stop is drained like the others. Any thread.
class CDDBoostPoolQueue {
public:
    CDDBoostPoolQueue();
    // Stops; tasks left are dropped without their callbacks.
    ~CDDBoostPoolQueue();
    CDDBoostPoolQueue(const CDDBoostPoolQueue&) = delete;
    CDDBoostPoolQueue& operator=(const CDDBoostPoolQueue&) = delete;

    void Push(boost::shared_ptr<SPoolTask> task);
    // The next task; empty once `stopEvent` is set (even with tasks left) or the queue is stopped
    // and empty. Looks at the stop event at least every second (a long-wait seam).
    boost::shared_ptr<SPoolTask> Pop(posix::posix_manual_reset_event_t& stopEvent);
    // Lets the workers drain what is queued and then end.
    void Stop();

private:
    std::recursive_mutex m_mutex;
    boost::shared_ptr<posix::posix_manual_reset_event_t> m_event;
    std::list<boost::shared_ptr<SPoolTask>> m_tasks;
    bool m_stopped = false;
};

// One worker: a thread "DDBoostReadPoolThread" that opens the file on its own connection and runs
// the queue's tasks. A failure outside a task fails the whole pool through the shared port.
// Destroying it stops it after the task it is running and joins it; destroyed on its own thread (a
// callback held the last reference to the pool), it stops it and lets it end by itself, since the
// thread holds everything it reads.
class CDDBoostReadThread {
public:
    // `fileIndex` is the pool's index of `path`.
    CDDBoostReadThread(CDDBoostPath::ptr_t path, uint64_t fileIndex,
                       boost::shared_ptr<CDDBoostConnection> connection,
                       boost::shared_ptr<CDDBoostPoolQueue> queue,
                       boost::shared_ptr<synch::completion_port_t> port);
    ~CDDBoostReadThread();
    CDDBoostReadThread(const CDDBoostReadThread&) = delete;
    CDDBoostReadThread& operator=(const CDDBoostReadThread&) = delete;

    // Takes no further task after the one it runs.
    void Stop();
    // Waits for the thread's end: "Thread not finished within [<ms>] milliseconds." on time-out.
    void WaitOrThrow(int32_t timeoutMs);

    // What the worker that runs the caller serves, when the caller is inside one of its tasks'
    // callbacks and the worker belongs to the pool of `port`.
    struct SServedHere {
        uint64_t fileIndex;
        boost::shared_ptr<CDDBoostPoolQueue> queue;
    };
    static std::optional<SServedHere> ServedHere(const synch::completion_port_t* port);

private:
    // What the thread reads, shared with it: the path and its index, the connection, the queue, the
    // pool's port and the stop event. Set at construction, then only read; each synchronises itself.
    struct SWork;

    static void Entry(const SWork* work);
    static void Body(const SWork& work);
    // The work of the worker running on the calling thread; null on other threads. Each thread
    // touches only its own.
    static const SWork*& RunningHere();

    boost::shared_ptr<const SWork> m_work;
    boost::shared_ptr<synch::thread_t> m_thread;
};

// The read-ahead pool: one file served at a time by one worker per connection. Queueing a read of
// another file first drains the current file's tasks and stops its workers. Once a worker fails
// outside a task, every later task and QueueRead fails with that failure. The client's calls run
// under the pool's mutex (before the queue's); workers take only the queue's. A callback may hold
// the last reference to the pool (the pool then goes on that worker's thread), and may queue reads
// of the file served, but not of another one: that switch would wait for the worker it runs on. A
// callback's read goes straight to its worker's queue, and AddFile takes only the lock of the
// registered files, not the pool's mutex: a client switching to another file holds that mutex while
// it waits for the worker, which drains the read first.
class CDDBoostFileReadPool : public IDDBoostFileReadPool {
public:
    // The pool owns the connections from now on. Nothing starts yet.
    explicit CDDBoostFileReadPool(const std::vector<boost::shared_ptr<CDDBoostConnection>>& connections);
    // Stops the workers after their running tasks; queued tasks are dropped without callbacks.
    ~CDDBoostFileReadPool() override;
    CDDBoostFileReadPool(const CDDBoostFileReadPool&) = delete;
    CDDBoostFileReadPool& operator=(const CDDBoostFileReadPool&) = delete;

    // "Link file <index> was not found" for an index not registered; "A read callback of the DDBoost
    // read pool cannot switch it to another file. File index: <index>" from a callback.
    void QueueRead(uint64_t fileIndex, uint64_t offset, void* buffer, uint64_t size,
                   const boost::shared_ptr<IPoolTaskCallback>& callback) override;
    // The index of the path, letter case ignored; a new path is appended.
    uint64_t AddFile(const CDDBoostPath::ptr_t& path) override;

private:
    static boost::shared_ptr<SPoolTask> MakeTask(uint64_t offset, void* buffer, uint64_t size,
                                                 const boost::shared_ptr<IPoolTaskCallback>& callback);
    void SwitchTo(uint64_t index);
    void Serve(uint64_t index);
    void Complete();
    // The registered file of the index; empty when there is none.
    CDDBoostPath::ptr_t File(uint64_t index);

    std::recursive_mutex m_mutex;
    std::vector<boost::shared_ptr<CDDBoostConnection>> m_connections;
    boost::shared_ptr<CDDBoostPoolQueue> m_queue;
    // Guarded by m_filesMutex, taken after m_mutex and never held while waiting.
    std::mutex m_filesMutex;
    std::vector<CDDBoostPath::ptr_t> m_files;
    uint64_t m_currentIndex = 0;
    std::vector<boost::shared_ptr<CDDBoostReadThread>> m_threads;
    boost::shared_ptr<synch::completion_port_t> m_port;
};

}  // namespace ddboost
