#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <exception>
#include <functional>

#include "core/exc/exc_base.h"
#include "io/buffers/any_buffer_holder.h"
#include "io/devices/disk_async_io_task.h"
#include "threads/events/manual_reset_event.h"

namespace disklib::async {

// The completion task of one fire-and-forget asynchronous write: keeps the written bytes alive until
// the task is reused, stores a failure for the owner's next look, and raises the flag it shares with
// its container when it is told.
//
// Complete and Failed run on the completion thread, everything else on the owner's. They meet only
// through the done event (with its own lock) and the atomic flag: the failure is written before the
// event is set and read only after it is seen set. The flag rises after the event, so an owner that
// saw the event set looks at the task whatever the flag says.
class CAsyncWriteCallback : public io::disk::IAsyncIoTask {
public:
    using ptr_t = boost::shared_ptr<CAsyncWriteCallback>;

    CAsyncWriteCallback(const buffers::CAnyBufferHolder::ptr_t& buffer,
                        const boost::shared_ptr<std::atomic<bool>>& anyFinished);

    void Complete() override;
    void Failed(const std::exception& e) override;

    bool IsDone() const;
    bool HasFailed() const;
    // The stored failure; exc::runtime_exc_t "CAsyncWriteCallback::GetExc trying to get exception
    // without exception" when the write is not done or did not fail.
    boost::shared_ptr<exc::exc_base_t> GetExc() const;
    posix::posix_manual_reset_event_t::ptr_t GetDoneEvent() const { return m_done; }
    // Ready for another write of buffer: not done, no failure. The shared flag stays.
    void Reset(const buffers::CAnyBufferHolder::ptr_t& buffer);
    const buffers::CAnyBufferHolder::ptr_t& GetBuffer() const { return m_buffer; }

    // Tests: run on the telling thread once a write's done event is set, before its telling raises
    // the shared flag and returns; an empty function removes it. Any thread.
    static void SetToldHookForTesting(std::function<void()> hook);

private:
    void Told();

    posix::posix_manual_reset_event_t::ptr_t m_done;
    boost::shared_ptr<exc::exc_base_t> m_failure;  // written before m_done is set
    buffers::CAnyBufferHolder::ptr_t m_buffer;
    boost::shared_ptr<std::atomic<bool>> m_anyFinished;
};

}  // namespace disklib::async
