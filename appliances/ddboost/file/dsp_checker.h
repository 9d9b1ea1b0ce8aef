#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace ddboost {

class CDDBoostDllApi;

// Watches the writes of one file and decides, once, that distributed segment processing is not in
// effect for it: a write that does not append at the end of the data, or network bytes (the
// library's write statistics) that reach the bytes written, checked each time more than
// DDBoostDspCheckFreqGb GiB were written since the last look. The file object may then reopen the
// file to start afresh. No lock: the thread that writes the file calls it.
class CDspChecker {
public:
    // DDBoostDspCheckFreqGb is read here, once.
    CDspChecker(boost::shared_ptr<CDDBoostDllApi> api, int32_t descriptor, uint64_t fileSize);
    virtual ~CDspChecker() = default;
    CDspChecker(const CDspChecker&) = delete;
    CDspChecker& operator=(const CDspChecker&) = delete;

    // After a write of `size` bytes at `offset`: checks, counts the bytes while still checking,
    // and moves the end of the data (also after the decision).
    void OnWrite(uint64_t offset, uint64_t size);
    bool IsAtEnd(uint64_t offset) const { return offset == m_endOffset; }
    bool IsActive() const { return m_active; }
    uint64_t GetEndOffset() const { return m_endOffset; }

private:
    void Check(uint64_t offset);
    uint64_t GetNetworkBytes() const;

    boost::shared_ptr<CDDBoostDllApi> m_api;
    int32_t m_descriptor;
    uint64_t m_endOffset;
    bool m_active = true;
    uint64_t m_written = 0;
    uint64_t m_lastCheck = 0;
    uint64_t m_checkStep;
};

}  // namespace ddboost
