/*
 * Declares a decorator that stands in for a StoreOnce data connection: it implements the same
 * interface, owns the real connection and passes each call on to it. Callers that hold the
 * interface need not know whether their calls are being recorded.
 */
#pragma once

#include <boost/shared_ptr.hpp>

#include "appliances/storeonce/data_connection.h"

namespace storeonce {

// A data connection whose operations are bracketed by performance events 7169 to 7194 (where an
// event is enabled); a throwing operation records no closing event. Serialised by its user like
// the connection it wraps.
class CStoreOnceDataConnectionPerf : public IStoreOnceDataConnection {
public:
    // Opens the wrapped connection between events 7169 and 7170.
    CStoreOnceDataConnectionPerf(const CStoreOncePath& path, const std::wstring& user,
                                 const std::wstring& password, const CDataSessionSettings& settings);
    // Closes the wrapped session between events 7171 and 7172.
    ~CStoreOnceDataConnectionPerf() override;

    void Flush(uint64_t& size) override;
    void Write(uint64_t size, const void* data) override;
    uint64_t Read(void* buffer, uint64_t size) override;
    void SeekToRead(uint64_t offset, bool flag, uint32_t bufferSize) override;
    void SeekToWrite(uint64_t offset, bool resize, bool lowBandwidth, uint32_t bufferSize) override;
    void InsertWIPExtent(uint64_t offset, uint64_t size) override;
    void CheckWIPExtent(uint64_t& out) override;
    // Not recorded, as are the secondary session calls, CloneExtent, the overlapped-extent calls,
    // VerifyChecksum, GetObjectSize and GetDescription.
    void GetStatistics(void* out) override;
    bool SeekToCloneExtents(uint64_t offset, bool flag, uint8_t cache) override;
    void OpenSecondarySession(const std::wstring& key) override;
    void CloneExtent(const std::wstring& key, uint64_t sourceOffset, uint64_t size) override;
    void CloseSecondarySession(const std::wstring& key) override;
    bool SeekToReadParentExtents(bool flag, uint32_t bufferSize) override;
    uint64_t ReadParentExtent(const std::wstring& key, uint64_t offset, void* buffer, uint64_t size) override;
    bool SeekToReadOverlappedExtents(bool flag, uint32_t bufferSize, uint32_t count,
                                     uint32_t maximumInFlight) override;
    uint64_t ReadOverlappedExtent(const std::wstring& key, uint64_t offset, void* buffer,
                                  uint64_t size) override;
    void CheckParentWIPManifest(const std::wstring& key, uint64_t& out) override;
    checksum_t VerifyChecksum(uint64_t offset, uint64_t size) override;
    uint64_t GetObjectSize() override;
    std::string GetDescription() override;

private:
    // Asks the wrapped connection at each event, so it must not be called once the destructor has
    // reset m_inner.
    int32_t Session() const { return m_inner->GetSessionNumber(); }

    // Set by the constructor, which throws if the open fails, and non-null from then until the
    // destructor resets it; the methods therefore use it without a check.
    boost::shared_ptr<CStoreOnceDataConnection> m_inner;
};

}  // namespace storeonce
