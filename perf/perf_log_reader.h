#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "perf/perf_event.h"
#include "perf/perf_log_device.h"

namespace perf {

// Walks a binary performance log record by record. The file is untrusted: a record is taken only
// when its header and all of its data are there, and its data is allocated only after its size
// has been checked against the bytes left in the file; a log that ends inside a record ends the
// iteration there, silently.
//
// Iteration (ReadNext, Rewind, the current record) belongs to one thread; m_mutex guards the
// device, so that GetSize and GetPosition may be asked from another thread meanwhile.
class CPerfLogReader {
public:
    // Opens the log read-only (a failure is the file layer's exception) and reads the first record.
    explicit CPerfLogReader(const std::string& path);
    // Adopts an opened device and reads the first record from its position.
    explicit CPerfLogReader(std::shared_ptr<IPerfLogDevice> device);

    // The record at the device's position becomes current; false, and no current record, at the
    // end or at a torn record.
    bool ReadNext();
    // Back to the first record.
    bool Rewind();

    // A new parse of the current record every call; null at the end.
    std::shared_ptr<CPerfEvent> GetCurrentEvent() const;
    std::shared_ptr<CPerfEventData> GetCurrentData() const { return m_current; }

    uint64_t GetSize();
    uint64_t GetPosition();

private:
    std::shared_ptr<IPerfLogDevice> m_device;
    std::string m_path;
    std::shared_ptr<CPerfEventData> m_current;
    std::mutex m_mutex;        // guards m_device and m_knownSize
    uint64_t m_knownSize = 0;  // the file's size when last asked
};

}  // namespace perf
