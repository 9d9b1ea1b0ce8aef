#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/file/reopen_timer.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "io/devices/stg_data_source.h"

namespace ddboost {

class CDDBoostConnection;
class CDDBoostDllApi;
class CDspChecker;
class IDDBoostFileConnection;

// One open appliance file as the rest of the system sees it: a position and a cached size over a
// file connection. No lock: one thread at a time.
class IDDBoostFile {
public:
    virtual ~IDDBoostFile() = default;

    virtual uint64_t Write(uint64_t size, const void* data) = 0;
    virtual uint64_t WriteSynthetic(uint64_t targetOffset,
                                    const boost::shared_ptr<io::stg::IStgDataSource>& source,
                                    uint64_t sourceOffset, uint64_t size) = 0;
    virtual uint64_t Read(void* buffer, uint64_t size) = 0;
    virtual uint64_t SetPosition(uint64_t offset) = 0;
    virtual uint64_t MovePosition(uint64_t delta) = 0;
    virtual uint64_t SeekFromEnd(uint64_t distance) = 0;
    virtual uint64_t GetPosition() = 0;
    virtual void Flush() = 0;
    virtual uint64_t GetSize() = 0;
    virtual void SetSize(uint64_t size) = 0;
    virtual std::string GetPath() = 0;
    virtual boost::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string& name) = 0;
    virtual void Touch() = 0;
};

// A DD Boost file named as the source of a synthetic write. It does not keep the file connection
// alive: once the file is closed or reopened, writing from it fails.
class CDDBoostDataSrc : public io::stg::IStgDataSource {
public:
    CDDBoostDataSrc(boost::weak_ptr<IDDBoostFileConnection> connection, std::string name)
        : m_connection(std::move(connection)), m_name(std::move(name)) {}
    std::string GetName() const override { return m_name; }
    boost::shared_ptr<IDDBoostFileConnection> Lock() const { return m_connection.lock(); }

private:
    boost::weak_ptr<IDDBoostFileConnection> m_connection;
    std::string m_name;
};

// The policy over a file connection: opens with retries (5008 and 5056, DDBoostRetryOpenFileCount
// times, waiting i x DDBoostRetryWaitSec), reads in pieces of DDBoostMaxReadBlockSizeKb, writes in
// 1 MiB pieces with retries after reopening (5009 and 5040 first, then 5009; DDBoostRetryCount
// times), flushes with the same retries for 5009, resets DSP when the checker says it was lost,
// keeps idle writers alive and logs statistics at close. Waits go through synch::Sleep.
class CDDBoostFile : public IDDBoostFile {
public:
    static constexpr int32_t kReadAheadDisabledFlag = 0x10000;
    static constexpr int32_t kReadWriteFlags = 258;
    static constexpr int32_t kReadWriteMode = 0777;

    static boost::shared_ptr<IDDBoostFile> OpenForRead(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        bool readAheadDisabled);
    static boost::shared_ptr<IDDBoostFile> OpenForReadWrite(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        bool dspCheck);
    static boost::shared_ptr<IDDBoostFile> Open(const boost::shared_ptr<CDDBoostConnection>& connection,
                                                const CDDBoostPath::ptr_t& path, int32_t flags, int32_t mode,
                                                bool dspCheck);

    CDDBoostFile(boost::shared_ptr<CDDBoostConnection> connection, CDDBoostPath::ptr_t path, int32_t flags,
                 int32_t mode, bool dspCheck);
    // Logs the statistics when DDBoostFileConnectionStatsLoggingEnabled is set; never throws.
    ~CDDBoostFile() override;
    CDDBoostFile(const CDDBoostFile&) = delete;
    CDDBoostFile& operator=(const CDDBoostFile&) = delete;

    uint64_t Write(uint64_t size, const void* data) override;
    uint64_t WriteSynthetic(uint64_t targetOffset, const boost::shared_ptr<io::stg::IStgDataSource>& source,
                            uint64_t sourceOffset, uint64_t size) override;
    uint64_t Read(void* buffer, uint64_t size) override;
    uint64_t SetPosition(uint64_t offset) override;
    uint64_t MovePosition(uint64_t delta) override;
    uint64_t SeekFromEnd(uint64_t distance) override;
    uint64_t GetPosition() override { return m_position; }
    void Flush() override;
    uint64_t GetSize() override;
    void SetSize(uint64_t size) override;
    std::string GetPath() override { return m_name; }
    boost::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string& name) override;
    void Touch() override;

    static boost::shared_ptr<IDDBoostFileConnection> OpenWithRetry(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        int32_t flags, int32_t mode);
    static boost::shared_ptr<IDDBoostFileConnection> CreateFileConnection(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
        int32_t flags, int32_t mode);

private:
    void CheckHandle() const;
    void Reopen();
    void ResetDspIfNeeded();
    uint64_t WriteWithRetry(uint64_t size, const void* data, uint64_t offset);
    void LogWriteStatistics();
    void LogReadStatistics();
    void LogFileStatistics();

    uint64_t m_maxReadBlock;
    boost::shared_ptr<CDDBoostDllApi> m_api;
    boost::shared_ptr<CDDBoostConnection> m_connection;
    CDDBoostPath::ptr_t m_path;
    int32_t m_flags;
    int32_t m_mode;
    boost::shared_ptr<IDDBoostFileConnection> m_file;
    boost::shared_ptr<CDspChecker> m_dspChecker;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    std::string m_name;
    CReopenTimer m_reopenTimer;
};

}  // namespace ddboost
