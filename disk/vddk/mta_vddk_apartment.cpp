#include "disk/vddk/mta_vddk_apartment.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <mutex>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/vddk/mta_vddk_commands.h"
#include "disk/vddk/vddk_log.h"
#include "disk/vddk/vddk_op_timeout.h"
#include "logging/trace.h"
#include "perf/perf_events.h"
#include "threads/synch/current_thread.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr int kVddkWrapperEnter = 1793;
constexpr int kVddkWrapperExit = 1794;
// The longest single wait the events take is about 21 days; longer limits wait in rounds.
constexpr int64_t kWaitRoundMs = 1'000'000'000;

class SMtaVddkApiInitializer : public synch::IMtaCommand {
public:
    explicit SMtaVddkApiInitializer(const CMtaVddkApartment::factory_t& factory) : m_factory(factory) {}
    void Execute() override {
        m_threadId = synch::GetCurrentThreadId();
        m_result = m_factory();
    }
    std::string GetName() override { return "MTA VDDK API initializer"; }
    const IVddkApi::ptr_t& GetResult() const { return m_result; }
    // The command thread's id; read once the command has finished.
    uint64_t GetThreadId() const { return m_threadId; }

private:
    CMtaVddkApartment::factory_t m_factory;
    IVddkApi::ptr_t m_result;
    uint64_t m_threadId = 0;
};

// Drops the last reference on the command thread, so the library shuts down there.
class SMtaVddkApiDeinitializer : public synch::IMtaCommand {
public:
    explicit SMtaVddkApiDeinitializer(IVddkApi::ptr_t api) : m_api(std::move(api)) {}
    void Execute() override { m_api.reset(); }
    std::string GetName() override { return "MTA VDDK API deinitializer"; }

private:
    IVddkApi::ptr_t m_api;
};

// Events 1793 and 1794 around one operation, when the performance log is on at its start.
class CWrapperEvents {
public:
    CWrapperEvents() : m_on(perf::IsPerfLogEnabled()) {
        if (m_on) perf::PerfEvent(kVddkWrapperEnter);
    }
    ~CWrapperEvents() {
        if (m_on) perf::PerfEvent(kVddkWrapperExit);
    }
    CWrapperEvents(const CWrapperEvents&) = delete;
    CWrapperEvents& operator=(const CWrapperEvents&) = delete;

private:
    bool m_on;
};

}  // namespace

bool CMtaVddkApartment::WaitForCommand(synch::CMtaInvokeCtx& context, int64_t limitMs) {
    if (limitMs <= 0) return context.Wait(0);
    for (int64_t remaining = limitMs; remaining > 0; remaining -= kWaitRoundMs) {
        if (context.Wait(static_cast<int32_t>(std::min(remaining, kWaitRoundMs)))) return true;
    }
    return false;
}

CMtaVddkApartment::CMtaVddkApartment(const factory_t& factory, int32_t timeoutSec, wait_fn_t wait)
    : m_timeoutSec(timeoutSec), m_wait(wait ? std::move(wait) : wait_fn_t(&WaitForCommand)) {
    try {
        logging::trace_t trace(vdl_section, "Initializing MTA VDDK apartment");
        m_thread =
            boost::make_shared<synch::CMtaInvokeThread>(boost::make_shared<synch::CMtaLock>(), int32_t{0});
        auto initializer = boost::make_shared<SMtaVddkApiInitializer>(factory);
        RunLifeCycleCommand(initializer);
        m_wrapped = initializer->GetResult();
        m_commandThreadId = initializer->GetThreadId();
        trace.Ok();
    } catch (const std::exception& e) {
        // The thread stops as the half-built apartment's members go.
        exc::RethrowWithMessage("Failed to initialize MTA VDDK apartment", e);
    }
}

CMtaVddkApartment::~CMtaVddkApartment() {
    try {
        logging::trace_t trace(vdl_section, "Deinitializing MTA VDDK apartment");
        const auto deinitializer = boost::make_shared<SMtaVddkApiDeinitializer>(std::move(m_wrapped));
        // Dropped inside a library callback: this is the command thread, which shuts the library down
        // here rather than behind the command that runs the callback.
        if (OnCommandThread())
            deinitializer->Execute();
        else
            RunLifeCycleCommand(deinitializer);
        trace.Ok();
    } catch (const std::exception& e) {
        vdl_section.Error("Failed to deinitialize MTA VDDK apartment", e);
    }
    m_thread.reset();
}

void CMtaVddkApartment::RunLifeCycleCommand(const boost::shared_ptr<synch::IMtaCommand>& command) {
    auto context = boost::make_shared<synch::CMtaInvokeCtx>(command);
    m_thread->Post(context);
    if (!m_wait(*context, kLifeCycleLimitMs))
        throw exc::runtime_exc_t("Timed out for command '%1'.", command->GetName());
}

bool CMtaVddkApartment::OnCommandThread() const {
    return m_commandThreadId != 0 && synch::GetCurrentThreadId() == m_commandThreadId;
}

void CMtaVddkApartment::ThrowIfTimedOut() {
    boost::shared_ptr<exc::exc_base_t> timeout;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        timeout = m_timeout;
    }
    if (timeout) timeout->Throw();
}

void CMtaVddkApartment::OnCommandTimeout(synch::IMtaCommand& command) {
    fail::vddk_op_timeout_t timeout(command.GetName());
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (!m_timeout) m_timeout = timeout.Clone();
    }
    throw timeout;
}

void CMtaVddkApartment::ExecuteCommand(const boost::shared_ptr<synch::IMtaCommand>& command,
                                       int64_t limitSec) {
    try {
        // It would wait behind the command that runs this very call, up to its limit, and then end
        // the apartment's use for good.
        if (OnCommandThread())
            throw exc::runtime_exc_t(
                "CMtaVddkApartment was called on its own command thread (from a library callback), where "
                "the command would wait behind the one that runs it");
        ThrowIfTimedOut();
        CWrapperEvents events;
        auto context = boost::make_shared<synch::CMtaInvokeCtx>(command);
        m_thread->Post(context);
        if (!m_wait(*context, limitSec * 1000)) OnCommandTimeout(*command);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to execute VDDK command '%1'", command->GetName(), e);
    }
}

void CMtaVddkApartment::PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                         int32_t timeoutSec) {
    ExecuteCommand(
        boost::make_shared<CMtaVddkPrepareForAccessCommand>(params, identity, timeoutSec, m_wrapped),
        timeoutSec);
}

SVddkConnHandle CMtaVddkApartment::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                             const std::string& snapshotRef,
                                             const std::string& transportModes) {
    auto command = boost::make_shared<CMtaVddkConnectExCommand>(params, snapshotRef, transportModes, readOnly,
                                                                m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

SVddkDiskHandle CMtaVddkApartment::Open(SVddkConnHandle connection, const std::string& path, uint32_t flags) {
    auto command = boost::make_shared<CMtaVddkOpenCommand>(connection, path, flags, m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

uint64_t CMtaVddkApartment::GetDiskSize(SVddkDiskHandle disk) {
    auto command = boost::make_shared<CMtaVddkGetDiskSizeCommand>(disk, m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

std::vector<SVddkBlock> CMtaVddkApartment::GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                                              uint64_t sectorCount, uint64_t chunkSize) {
    auto command = boost::make_shared<CMtaVddkGetAllocatedBlocksCommand>(disk, startSector, sectorCount,
                                                                         chunkSize, m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

std::string CMtaVddkApartment::GetTransportMode(SVddkDiskHandle disk) {
    auto command = boost::make_shared<CMtaVddkGetTransportModeCommand>(disk, m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

void CMtaVddkApartment::Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer) {
    boost::shared_ptr<CMtaVddkReadCommand> command;
    try {
        command = boost::make_shared<CMtaVddkReadCommand>(disk, startSector, sectorCount, m_wrapped);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to execute VDDK command '%1'", "Read", e);
    }
    ExecuteCommand(command, m_timeoutSec);
    const std::vector<unsigned char>& data = command->GetBuffer();
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
}

void CMtaVddkApartment::Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                              const void* buffer) {
    boost::shared_ptr<CMtaVddkWriteCommand> command;
    try {
        command = boost::make_shared<CMtaVddkWriteCommand>(disk, startSector, sectorCount, buffer, m_wrapped);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to execute VDDK command '%1'", "Write", e);
    }
    ExecuteCommand(command, m_timeoutSec);
}

void CMtaVddkApartment::ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                  void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) {
    ExecuteCommand(
        boost::make_shared<CMtaVddkReadAsyncCommand>(disk, startSector, sectorCount, buffer, task, m_wrapped),
        m_timeoutSec);
}

void CMtaVddkApartment::WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                   const void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) {
    ExecuteCommand(boost::make_shared<CMtaVddkWriteAsyncCommand>(disk, startSector, sectorCount, buffer, task,
                                                                 m_wrapped),
                   m_timeoutSec);
}

bool CMtaVddkApartment::IsAsyncIoEnabled(SVddkDiskHandle disk) {
    auto command = boost::make_shared<CMtaVddkIsAsyncIoEnabledCommand>(disk, m_wrapped);
    ExecuteCommand(command, m_timeoutSec);
    return command->GetResult();
}

void CMtaVddkApartment::Close(SVddkDiskHandle disk) {
    ExecuteCommand(boost::make_shared<CMtaVddkCloseCommand>(disk, m_wrapped), m_timeoutSec);
}

void CMtaVddkApartment::Disconnect(SVddkConnHandle connection) {
    ExecuteCommand(boost::make_shared<CMtaVddkDisconnectCommand>(connection, m_wrapped), m_timeoutSec);
}

void CMtaVddkApartment::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
    ExecuteCommand(boost::make_shared<CMtaVddkEndAccessCommand>(params, identity, m_wrapped),
                   kEndAccessLimitSec);
}

void CMtaVddkApartment::Cleanup(const SVddkConnectParams& params) {
    ExecuteCommand(boost::make_shared<CMtaVddkCleanupCommand>(params, m_wrapped), m_timeoutSec);
}

}  // namespace disklib::vddk::api::impl
