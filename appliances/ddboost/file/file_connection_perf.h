#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "appliances/ddboost/file/file_connection.h"

namespace ddboost {

// Where the decorator's performance events go: the process's performance log unless a test has
// installed a recorder. Any thread.
class IFileConnectionEventSink {
public:
    using arg_t = std::variant<int32_t, uint64_t, std::string>;
    virtual ~IFileConnectionEventSink() = default;
    virtual void Event(int id, const std::vector<arg_t>& args) = 0;
};
// Installs a sink (nullptr: the performance log) and returns the one it replaces.
IFileConnectionEventSink* SetFileConnectionEventSink(IFileConnectionEventSink* sink) noexcept;

// A file connection that records performance events around its calls (6145 to 6160): one before
// and one after each open, close, read, write, flush, resize and synthesis; a call that throws
// records no after-event. Size queries, statistics, names and checkers pass through.
class CDDBoostFileConnectionPerf : public IDDBoostFileConnection {
public:
    static boost::shared_ptr<IDDBoostFileConnection> Open(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        uint32_t flags, uint32_t mode);

    explicit CDDBoostFileConnectionPerf(boost::shared_ptr<CDDBoostFileConnection> connection);
    ~CDDBoostFileConnectionPerf() override;
    CDDBoostFileConnectionPerf(const CDDBoostFileConnectionPerf&) = delete;
    CDDBoostFileConnectionPerf& operator=(const CDDBoostFileConnectionPerf&) = delete;

    uint64_t Write(uint64_t offset, uint64_t size, const void* data) override;
    // A decorated source is unwrapped to the connection it decorates.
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

private:
    boost::shared_ptr<CDDBoostFileConnection> m_connection;
};

}  // namespace ddboost
