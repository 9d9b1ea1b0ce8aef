#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "appliances/storeonce/session_records.h"

namespace storeonce {

// What osClt_CombineCapabilities makes of the client's, the server's and a store's capabilities.
// Only the bytes named here are read; the rest belongs to the library.
struct SCombinedCapabilities {
    unsigned char reserved0[7];
    uint8_t lowBandwidthMode1;  // the low-bandwidth answer for dedupe mode 1
    unsigned char reserved1[10];
    uint8_t lowBandwidthMode2;
    unsigned char reserved2[10];
    uint8_t lowBandwidthMode0;
    unsigned char reserved3[70];
    uint32_t highBufferMinimum;  // also the read buffer's bounds in either mode
    uint32_t highBufferMaximum;
    uint32_t lowBufferMinimum;
    uint32_t lowBufferMaximum;
    unsigned char reserved4[28];
};
static_assert(sizeof(SCombinedCapabilities) == 144);
static_assert(offsetof(SCombinedCapabilities, lowBandwidthMode1) == 7);
static_assert(offsetof(SCombinedCapabilities, lowBandwidthMode2) == 18);
static_assert(offsetof(SCombinedCapabilities, lowBandwidthMode0) == 29);
static_assert(offsetof(SCombinedCapabilities, highBufferMinimum) == 100);
static_assert(offsetof(SCombinedCapabilities, highBufferMaximum) == 104);
static_assert(offsetof(SCombinedCapabilities, lowBufferMinimum) == 108);
static_assert(offsetof(SCombinedCapabilities, lowBufferMaximum) == 112);

// The buffer sizes, bandwidth mode, parent and overlapped-read limits and payload switches of the
// data sessions to one object store. Made once and shared read-only between threads.
class CDataSessionSettings {
public:
    // The defaults: High, 20 MiB buffers, 64 parents and reads in flight, payload options on.
    CDataSessionSettings() = default;

    // From the combined capabilities, the store's mode value (byte 580 of its record), its dedupe
    // mode, the server's properties and the caller's low-bandwidth request. A server reporting
    // more open parents than 32 bits hold fails with the cast exception.
    static boost::shared_ptr<CDataSessionSettings> Make(const SCombinedCapabilities& capabilities,
                                                        uint32_t storeMode, int32_t dedupMode,
                                                        const SServerProperties& server, bool lowBandwidth);

    bool IsLowBandwidthMode() const { return m_lowBandwidthMode; }
    uint32_t GetReadBufferSize() const { return m_readBufferSize; }
    uint32_t GetWriteBufferSize() const { return m_writeBufferSize; }
    uint32_t GetThreads() const { return m_threads; }
    uint32_t GetMaximumOpenParents() const { return m_maximumOpenParents; }
    uint32_t GetMaximumOverlappedReadRequestsInFlight() const { return m_maximumOverlappedReads; }
    bool IsChecksumsDisabled() const { return m_checksumsDisabled; }
    bool IsCompressionDisabled() const { return m_compressionDisabled; }

    // "Mode: High, ReadBuff: 20971520, ..." as the open line of a file shows it.
    std::string ToString() const;

private:
    bool m_lowBandwidthMode = false;
    uint32_t m_readBufferSize = 20971520;
    uint32_t m_writeBufferSize = 20971520;
    uint32_t m_threads = 0;
    uint32_t m_maximumOpenParents = 64;
    uint32_t m_maximumOverlappedReads = 64;
    bool m_checksumsDisabled = false;
    bool m_compressionDisabled = false;
};

}  // namespace storeonce
