#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>

#include "core/exc/exc_base.h"
#include "disk/vddk/vddk_api.h"
#include "threads/mta/mta_invoke_ctx.h"
#include "threads/mta/mta_invoke_thread.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vddk::api::impl {

// The outermost object of the virtual disk library stack: everything that touches the library
// runs on one command thread of its own, so the library is loaded, initialised, called and shut
// down on that one thread. Any number of threads may call it; each call is queued as a command and
// its caller waits for it with a limit. A command that overruns its limit is not cancelled: the
// apartment keeps the first time-out and refuses every later call with it, for the rest of its
// life. The mutex guards only that record; the wrapped object and the command thread's id are
// written by the constructor (and the object by the destructor) alone. A call from its own command
// thread (a library callback) would wait behind the command that runs it: it is refused at once,
// and an end there shuts the library down on the spot.
class CMtaVddkApartment : public IVddkApi {
public:
    using factory_t = boost::function<IVddkApi::ptr_t()>;
    // Waits for a queued command up to limitMs (at most a look when not above 0): true when it
    // finished (its failure is thrown), false when the limit passed.
    using wait_fn_t = std::function<bool(synch::CMtaInvokeCtx& context, int64_t limitMs)>;

    static constexpr int64_t kEndAccessLimitSec = 1200;
    static constexpr int64_t kLifeCycleLimitMs = 216'000'000;  // 60 hours

    // Builds the wrapped object with factory on the command thread. timeoutSec limits every call
    // but PrepareForAccess (its own limit) and EndAccess (1200 s).
    CMtaVddkApartment(const factory_t& factory, int32_t timeoutSec, wait_fn_t wait = &WaitForCommand);
    ~CMtaVddkApartment() override;
    CMtaVddkApartment(const CMtaVddkApartment&) = delete;
    CMtaVddkApartment& operator=(const CMtaVddkApartment&) = delete;

    void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                          int32_t timeoutSec) override;
    SVddkConnHandle ConnectEx(const SVddkConnectParams& params, bool readOnly, const std::string& snapshotRef,
                              const std::string& transportModes) override;
    SVddkDiskHandle Open(SVddkConnHandle connection, const std::string& path, uint32_t flags) override;
    uint64_t GetDiskSize(SVddkDiskHandle disk) override;
    std::vector<SVddkBlock> GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                               uint64_t sectorCount, uint64_t chunkSize) override;
    std::string GetTransportMode(SVddkDiskHandle disk) override;
    // Through a buffer of the command's own, copied once: a command that outlives its limit never
    // writes or reads the caller's buffer afterwards.
    void Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer) override;
    void Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* buffer) override;
    // Return once the library accepted or refused the request; the task hears from the library.
    void ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* buffer,
                    const io::disk::IAsyncIoTask::ptr_t& task) override;
    bool IsAsyncIoEnabled(SVddkDiskHandle disk) override;
    void Close(SVddkDiskHandle disk) override;
    void Disconnect(SVddkConnHandle connection) override;
    void EndAccess(const SVddkConnectParams& params, const std::string& identity) override;
    void Cleanup(const SVddkConnectParams& params) override;

    // The real wait: limits of any length, in rounds the events accept.
    static bool WaitForCommand(synch::CMtaInvokeCtx& context, int64_t limitMs);

private:
    // Queues the command and waits for it; the time-out record and the trace text as described
    // above.
    void ExecuteCommand(const boost::shared_ptr<synch::IMtaCommand>& command, int64_t limitSec);
    void ThrowIfTimedOut();
    bool OnCommandThread() const;
    [[noreturn]] void OnCommandTimeout(synch::IMtaCommand& command);
    // Runs a life-cycle command (60 hours at most): "Timed out for command '<name>'." after that.
    void RunLifeCycleCommand(const boost::shared_ptr<synch::IMtaCommand>& command);

    synch::stack_mutex_t m_mutex{"VDDK apartment's time-out record"};
    boost::shared_ptr<exc::exc_base_t> m_timeout;  // guarded by m_mutex
    boost::shared_ptr<synch::CMtaInvokeThread> m_thread;
    IVddkApi::ptr_t m_wrapped;
    uint64_t m_commandThreadId = 0;
    int32_t m_timeoutSec;
    wait_fn_t m_wait;
};

}  // namespace disklib::vddk::api::impl
