#pragma once

// One command per operation of the virtual disk library interface, run by the apartment on its
// command thread. Each is made for one call and holds its own reference to the wrapped object, so
// that object lives as long as any command that has not been destroyed; parameters and texts are
// copied whole. A result is set by Execute on the command thread and read by the caller only after
// the command has completed. Synchronous transfers own their buffer: a command that outlives its
// caller's wait never touches the caller's memory.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/vddk/chars_to_string.h"
#include "disk/vddk/vddk_api.h"
#include "threads/mta/mta_command.h"

namespace disklib::vddk::api::impl {

template <class T>
class CMtaVddkResult {
public:
    // "Parameter is not available. Type: [<type>]" until the command has stored its result.
    const T& GetResult() const {
        if (!m_done)
            throw exc::runtime_exc_t("Parameter is not available. Type: [%1]",
                                     CharsToString(typeid(T).name()));
        return m_result;
    }

protected:
    void SetResult(T result) {
        m_result = std::move(result);
        m_done = true;
    }

private:
    bool m_done = false;
    T m_result{};
};

class CMtaVddkPrepareForAccessCommand : public synch::IMtaCommand {
public:
    CMtaVddkPrepareForAccessCommand(const SVddkConnectParams& params, const std::string& identity,
                                    int32_t timeoutSec, IVddkApi::ptr_t wrapped)
        : m_params(params), m_identity(identity), m_timeoutSec(timeoutSec), m_wrapped(std::move(wrapped)) {}
    void Execute() override { m_wrapped->PrepareForAccess(m_params, m_identity, m_timeoutSec); }
    std::string GetName() override { return "PrepareForAccess"; }

private:
    SVddkConnectParams m_params;
    std::string m_identity;
    int32_t m_timeoutSec;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkConnectExCommand : public synch::IMtaCommand, public CMtaVddkResult<SVddkConnHandle> {
public:
    CMtaVddkConnectExCommand(const SVddkConnectParams& params, const std::string& snapshotRef,
                             const std::string& transportModes, bool readOnly, IVddkApi::ptr_t wrapped)
        : m_params(params),
          m_snapshotRef(snapshotRef),
          m_transportModes(transportModes),
          m_readOnly(readOnly),
          m_wrapped(std::move(wrapped)) {}
    void Execute() override {
        SetResult(m_wrapped->ConnectEx(m_params, m_readOnly, m_snapshotRef, m_transportModes));
    }
    std::string GetName() override { return "ConnectEx"; }

private:
    SVddkConnectParams m_params;
    std::string m_snapshotRef;
    std::string m_transportModes;
    bool m_readOnly;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkOpenCommand : public synch::IMtaCommand, public CMtaVddkResult<SVddkDiskHandle> {
public:
    CMtaVddkOpenCommand(SVddkConnHandle connection, const std::string& path, uint32_t flags,
                        IVddkApi::ptr_t wrapped)
        : m_connection(connection), m_path(path), m_flags(flags), m_wrapped(std::move(wrapped)) {}
    void Execute() override { SetResult(m_wrapped->Open(m_connection, m_path, m_flags)); }
    std::string GetName() override { return "Open"; }

private:
    SVddkConnHandle m_connection;
    std::string m_path;
    uint32_t m_flags;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkGetDiskSizeCommand : public synch::IMtaCommand, public CMtaVddkResult<uint64_t> {
public:
    CMtaVddkGetDiskSizeCommand(SVddkDiskHandle disk, IVddkApi::ptr_t wrapped)
        : m_disk(disk), m_wrapped(std::move(wrapped)) {}
    void Execute() override { SetResult(m_wrapped->GetDiskSize(m_disk)); }
    std::string GetName() override { return "GetDiskSize"; }

private:
    SVddkDiskHandle m_disk;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkGetAllocatedBlocksCommand : public synch::IMtaCommand,
                                          public CMtaVddkResult<std::vector<SVddkBlock>> {
public:
    CMtaVddkGetAllocatedBlocksCommand(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                      uint64_t chunkSize, IVddkApi::ptr_t wrapped)
        : m_disk(disk),
          m_startSector(startSector),
          m_sectorCount(sectorCount),
          m_chunkSize(chunkSize),
          m_wrapped(std::move(wrapped)) {}
    void Execute() override {
        SetResult(m_wrapped->GetAllocatedBlocks(m_disk, m_startSector, m_sectorCount, m_chunkSize));
    }
    std::string GetName() override { return "GetAllocatedBlocks"; }

private:
    SVddkDiskHandle m_disk;
    uint64_t m_startSector;
    uint64_t m_sectorCount;
    uint64_t m_chunkSize;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkGetTransportModeCommand : public synch::IMtaCommand, public CMtaVddkResult<std::string> {
public:
    CMtaVddkGetTransportModeCommand(SVddkDiskHandle disk, IVddkApi::ptr_t wrapped)
        : m_disk(disk), m_wrapped(std::move(wrapped)) {}
    void Execute() override { SetResult(m_wrapped->GetTransportMode(m_disk)); }
    std::string GetName() override { return "GetTransportMode"; }

private:
    SVddkDiskHandle m_disk;
    IVddkApi::ptr_t m_wrapped;
};

// A synchronous transfer through a buffer of its own: "Read" fills it for the caller to copy out,
// "Write" is given a copy of the caller's data.
class CMtaVddkTransferCommand : public synch::IMtaCommand {
public:
    CMtaVddkTransferCommand(bool write, SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                            const void* data, IVddkApi::ptr_t wrapped);
    void Execute() override;
    std::string GetName() override { return m_write ? "Write" : "Read"; }
    const std::vector<unsigned char>& GetBuffer() const { return m_buffer; }

private:
    bool m_write;
    SVddkDiskHandle m_disk;
    uint64_t m_startSector;
    uint64_t m_sectorCount;
    std::vector<unsigned char> m_buffer;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkReadCommand : public CMtaVddkTransferCommand {
public:
    CMtaVddkReadCommand(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                        IVddkApi::ptr_t wrapped)
        : CMtaVddkTransferCommand(false, disk, startSector, sectorCount, nullptr, std::move(wrapped)) {}
};

class CMtaVddkWriteCommand : public CMtaVddkTransferCommand {
public:
    CMtaVddkWriteCommand(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* data,
                         IVddkApi::ptr_t wrapped)
        : CMtaVddkTransferCommand(true, disk, startSector, sectorCount, data, std::move(wrapped)) {}
};

// The asynchronous transfers hand the caller's buffer to the library unchanged: the task tells the
// caller when the library is done with it.
class CMtaVddkAsyncCommand : public synch::IMtaCommand {
public:
    CMtaVddkAsyncCommand(bool write, SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                         void* buffer, io::disk::IAsyncIoTask::ptr_t task, IVddkApi::ptr_t wrapped)
        : m_write(write),
          m_disk(disk),
          m_startSector(startSector),
          m_sectorCount(sectorCount),
          m_buffer(buffer),
          m_task(std::move(task)),
          m_wrapped(std::move(wrapped)) {}
    void Execute() override {
        if (m_write)
            m_wrapped->WriteAsync(m_disk, m_startSector, m_sectorCount, m_buffer, m_task);
        else
            m_wrapped->ReadAsync(m_disk, m_startSector, m_sectorCount, m_buffer, m_task);
    }
    std::string GetName() override { return m_write ? "WriteAsync" : "ReadAsync"; }

private:
    bool m_write;
    SVddkDiskHandle m_disk;
    uint64_t m_startSector;
    uint64_t m_sectorCount;
    void* m_buffer;
    io::disk::IAsyncIoTask::ptr_t m_task;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkReadAsyncCommand : public CMtaVddkAsyncCommand {
public:
    CMtaVddkReadAsyncCommand(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer,
                             io::disk::IAsyncIoTask::ptr_t task, IVddkApi::ptr_t wrapped)
        : CMtaVddkAsyncCommand(false, disk, startSector, sectorCount, buffer, std::move(task),
                               std::move(wrapped)) {}
};

class CMtaVddkWriteAsyncCommand : public CMtaVddkAsyncCommand {
public:
    CMtaVddkWriteAsyncCommand(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                              const void* buffer, io::disk::IAsyncIoTask::ptr_t task, IVddkApi::ptr_t wrapped)
        : CMtaVddkAsyncCommand(true, disk, startSector, sectorCount, const_cast<void*>(buffer),
                               std::move(task), std::move(wrapped)) {}
};

class CMtaVddkIsAsyncIoEnabledCommand : public synch::IMtaCommand, public CMtaVddkResult<bool> {
public:
    CMtaVddkIsAsyncIoEnabledCommand(SVddkDiskHandle disk, IVddkApi::ptr_t wrapped)
        : m_disk(disk), m_wrapped(std::move(wrapped)) {}
    void Execute() override { SetResult(m_wrapped->IsAsyncIoEnabled(m_disk)); }
    std::string GetName() override { return "IsAsyncIoEnabled"; }

private:
    SVddkDiskHandle m_disk;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkCloseCommand : public synch::IMtaCommand {
public:
    CMtaVddkCloseCommand(SVddkDiskHandle disk, IVddkApi::ptr_t wrapped)
        : m_disk(disk), m_wrapped(std::move(wrapped)) {}
    void Execute() override { m_wrapped->Close(m_disk); }
    std::string GetName() override { return "Close"; }

private:
    SVddkDiskHandle m_disk;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkDisconnectCommand : public synch::IMtaCommand {
public:
    CMtaVddkDisconnectCommand(SVddkConnHandle connection, IVddkApi::ptr_t wrapped)
        : m_connection(connection), m_wrapped(std::move(wrapped)) {}
    void Execute() override { m_wrapped->Disconnect(m_connection); }
    std::string GetName() override { return "Disconnect"; }

private:
    SVddkConnHandle m_connection;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkEndAccessCommand : public synch::IMtaCommand {
public:
    CMtaVddkEndAccessCommand(const SVddkConnectParams& params, const std::string& identity,
                             IVddkApi::ptr_t wrapped)
        : m_params(params), m_identity(identity), m_wrapped(std::move(wrapped)) {}
    void Execute() override { m_wrapped->EndAccess(m_params, m_identity); }
    std::string GetName() override { return "EndAccess"; }

private:
    SVddkConnectParams m_params;
    std::string m_identity;
    IVddkApi::ptr_t m_wrapped;
};

class CMtaVddkCleanupCommand : public synch::IMtaCommand {
public:
    CMtaVddkCleanupCommand(const SVddkConnectParams& params, IVddkApi::ptr_t wrapped)
        : m_params(params), m_wrapped(std::move(wrapped)) {}
    void Execute() override { m_wrapped->Cleanup(m_params); }
    std::string GetName() override { return "Cleanup"; }

private:
    SVddkConnectParams m_params;
    IVddkApi::ptr_t m_wrapped;
};

}  // namespace disklib::vddk::api::impl
