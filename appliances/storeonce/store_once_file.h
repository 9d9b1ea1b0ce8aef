#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "appliances/storeonce/data_connection.h"
#include "appliances/storeonce/data_session_settings.h"
#include "appliances/storeonce/store_once_path.h"

namespace storeonce {

class CStoreOnceCloneParents;
class CStoreOnceCredentials;
class IStoreOnceCmdConnection;

// One object of a store, open read-only or for reading and writing. Offsets and sizes are bytes.
class IStoreOnceFile {
public:
    IStoreOnceFile() = default;
    virtual ~IStoreOnceFile() = default;
    IStoreOnceFile(const IStoreOnceFile&) = delete;
    IStoreOnceFile& operator=(const IStoreOnceFile&) = delete;

    virtual uint64_t Write(uint64_t offset, uint64_t size, const void* data) = 0;
    virtual uint64_t Read(uint64_t offset, void* buffer, uint64_t size) = 0;
    // Bytes of another object of the store, through this file's session.
    virtual uint64_t ReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                    uint64_t size) = 0;
    virtual uint64_t AsyncReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                         uint64_t size) = 0;
    virtual void Flush() = 0;
    virtual uint64_t GetSize() = 0;
    virtual void SetSize(uint64_t size) = 0;
    virtual std::string GetDescription() = 0;
    // Only at the end of the file; elsewhere it is skipped with an information line.
    virtual void InsertWIPExtent(uint64_t offset, uint64_t size) = 0;
    // Clones the bytes of another object of the store into this one.
    virtual void WriteSynthetic(uint64_t targetOffset, const store_once_path_ptr& source,
                                uint64_t sourceOffset, uint64_t size) = 0;
    virtual void Touch() = 0;
};

// A file over its primary data session and its clone parents. The session is positioned: the file
// remembers the session's state and position and seeks only when an operation needs another state
// or position. Any thread: every operation holds m_mutex (recursive; Seek takes it again) for its
// whole run, library calls included. GetStatistics and VerifyChecksum take no lock.
class CStoreOnceFile : public IStoreOnceFile {
public:
    enum ESessionState : uint32_t { kRead = 0, kWrite = 1, kClone = 2, kReadParent = 3, kReadOverlapped = 4 };

    CStoreOnceFile(boost::shared_ptr<IStoreOnceDataConnection> connection,
                   boost::shared_ptr<CDataSessionSettings> settings, store_once_path_ptr path, bool readOnly);
    // A writable file flushes a last time ("Failed to perform final file flush." when that fails)
    // and then lets its session go.
    ~CStoreOnceFile() override;

    uint64_t Write(uint64_t offset, uint64_t size, const void* data) override;
    uint64_t Read(uint64_t offset, void* buffer, uint64_t size) override;
    uint64_t ReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                            uint64_t size) override;
    uint64_t AsyncReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                 uint64_t size) override;
    void Flush() override;
    uint64_t GetSize() override;
    void SetSize(uint64_t size) override;
    std::string GetDescription() override;
    void InsertWIPExtent(uint64_t offset, uint64_t size) override;
    void WriteSynthetic(uint64_t targetOffset, const store_once_path_ptr& source, uint64_t sourceOffset,
                        uint64_t size) override;
    void Touch() override;

    bool IsCloneParentsFull();
    void CloseCloneParent(const store_once_path_ptr& path);
    void GetStatistics(void* out);
    checksum_t VerifyChecksum(uint64_t offset, uint64_t size);

    const store_once_path_ptr& GetPath() const { return m_path; }

    // Moves the session to the state at the offset, unless it is there already (states 3 and 4
    // have no position). Unknown states fail with "Unknown seek operation. State: <n>".
    void Seek(uint64_t offset, uint32_t state, bool resize);

private:
    uint64_t ReadParentThrough(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                               uint64_t size, uint32_t state);

    std::recursive_mutex m_mutex;
    boost::shared_ptr<IStoreOnceDataConnection> m_connection;
    boost::shared_ptr<CDataSessionSettings> m_settings;
    store_once_path_ptr m_path;
    boost::shared_ptr<CStoreOnceCloneParents> m_parents;
    bool m_readOnly;
    uint32_t m_state = kRead;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    uint32_t m_overlappedSeekCount = 64;
    uint32_t m_maximumInFlight;
};

boost::shared_ptr<IStoreOnceFile> OpenFileReadOnly(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials);
boost::shared_ptr<IStoreOnceFile> OpenFileReadWrite(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
    bool lowBandwidth);
// With the caller's command connection, which is not kept.
boost::shared_ptr<IStoreOnceFile> OpenFileReadWrite(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
    bool lowBandwidth, IStoreOnceCmdConnection& connection);

}  // namespace storeonce
