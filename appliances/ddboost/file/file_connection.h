#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/path/ddboost_path.h"

namespace synch::watchdog {
class CWatchdogThread;
}

namespace ddboost {

class CDDBoostConnection;
class CDDBoostDllApi;
class CDspChecker;

// What ddp_get_active_read_stats fills (40 bytes).
struct file_read_stats_t {
    uint64_t compressedResponses = 0;
    uint64_t responses = 0;
    uint64_t bytesBeforeDecompression = 0;
    uint64_t bytesAfterDecompression = 0;
    uint8_t compressionEnabled = 0;
    uint8_t reserved[7] = {};
};
static_assert(sizeof(file_read_stats_t) == 40);

// What ddp_get_active_write_stats fills (48 bytes).
struct file_write_stats_t {
    uint64_t totalSegments = 0;
    uint64_t redundantSegments = 0;
    uint64_t bytesBeforeProcessing = 0;
    uint64_t bytesAfterProcessing = 0;
    uint64_t redundantBytes = 0;
    uint64_t networkBytes = 0;
};
static_assert(sizeof(file_write_stats_t) == 48);

// One file open in the client library: the lowest layer of every DD Boost read, write, synthesis,
// flush and resize. There is no close: the last owner's release closes the file. One thread at a
// time per connection.
class IDDBoostFileConnection {
public:
    virtual ~IDDBoostFileConnection() = default;

    // Returns the count written.
    virtual uint64_t Write(uint64_t offset, uint64_t size, const void* data) = 0;
    // Copies `size` bytes of `source` from `sourceOffset` into this file at `targetOffset`, on the
    // appliance.
    virtual uint64_t Synthesize(uint64_t targetOffset,
                                const boost::shared_ptr<IDDBoostFileConnection>& source,
                                uint64_t sourceOffset, uint64_t size) = 0;
    // Returns the count read, which may be short; never more than `size`.
    virtual uint64_t Read(uint64_t offset, void* buffer, uint64_t size) = 0;
    virtual void Flush() = 0;
    virtual uint64_t GetSize() = 0;
    virtual void SetSize(uint64_t newSize) = 0;
    virtual void GetReadStats(file_read_stats_t& stats) = 0;
    virtual void GetWriteStats(file_write_stats_t& stats) = 0;
    // "<path display text> ( <descriptor> )".
    virtual std::string GetName() = 0;
    // A checker started at the file's current size.
    virtual boost::shared_ptr<CDspChecker> CreateDspChecker() = 0;
};

// The connection over the library's file descriptor. The data calls (ddp_write, ddp_read,
// ddp_synthesize_file, ddp_fsync) are registered with the process watchdog under their names for
// DDBoostOperationTimeoutSec while they run: a call that hangs past it ends the process.
class CDDBoostFileConnection : public IDDBoostFileConnection {
public:
    // ddp_open_file with the flags and mode unchanged; "Failed to open file '<path>'." with the
    // library's status on refusal.
    static boost::shared_ptr<IDDBoostFileConnection> Open(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        uint32_t flags, uint32_t mode);

    CDDBoostFileConnection(boost::shared_ptr<CDDBoostDllApi> api, CDDBoostPath::ptr_t path,
                           int32_t descriptor, boost::shared_ptr<synch::watchdog::CWatchdogThread> watchdog);
    // Closes the file; failures are only logged.
    ~CDDBoostFileConnection() override;
    CDDBoostFileConnection(const CDDBoostFileConnection&) = delete;
    CDDBoostFileConnection& operator=(const CDDBoostFileConnection&) = delete;

    uint64_t Write(uint64_t offset, uint64_t size, const void* data) override;
    // The source must be a CDDBoostFileConnection: "Unknown source file type for synthetic
    // operation. Link: <source name>" otherwise.
    uint64_t Synthesize(uint64_t targetOffset, const boost::shared_ptr<IDDBoostFileConnection>& source,
                        uint64_t sourceOffset, uint64_t size) override;
    uint64_t Read(uint64_t offset, void* buffer, uint64_t size) override;
    void Flush() override;
    uint64_t GetSize() override;
    void SetSize(uint64_t newSize) override;
    void GetReadStats(file_read_stats_t& stats) override;
    void GetWriteStats(file_write_stats_t& stats) override;
    std::string GetName() override;
    boost::shared_ptr<CDspChecker> CreateDspChecker() override;

    int32_t GetDescriptor() const { return m_descriptor; }

private:
    // The status of a write the appliance refused, as the caller should see it.
    [[noreturn]] void ThrowWriteFailure(int32_t result, uint64_t offset);

    boost::shared_ptr<CDDBoostDllApi> m_api;
    CDDBoostPath::ptr_t m_path;
    int32_t m_descriptor;
    boost::shared_ptr<synch::watchdog::CWatchdogThread> m_watchdog;
};

}  // namespace ddboost
