#pragma once

#include <atomic>
#include <cstdint>

#include "plugin/mongo/backup/oplog_timestamp.h"

namespace mongo::backup {

// The chunk the producer is collecting: documents whose bytes are in the byte ring and whose
// record is not published yet.
struct open_chunk_t {
    uint64_t index = 0;
    uint64_t bytes = 0;
    oplog_ts_t begin = 0;
    oplog_ts_t last = 0;
};

// The producer's side of an oplog queue's rings, and who holds it: the producer thread, or a
// thread that stops the queue while the producer is inside a read of its source. Such a read may
// wait for the server up to the socket timeout (a getMore that the server holds), so the stopper
// takes the side over and publishes the open chunk itself: a stop hands out everything collected
// without waiting for the server. The producer, back from its read, finds the side taken and
// leaves the rings alone for good.
//
// Threads: the producer calls BeginRead and EndRead and uses `open` while it holds the side; a
// stopper calls TakeOver after it has set the queue's stop flag, and uses `open` only after a
// TakeOver that returned true. The flag and the state are sequentially consistent: a producer
// that announces a read and then looks at the flag, and a stopper that sets the flag and then
// looks at the state, cannot both miss the other. So either the stopper takes the side, or the
// producer sees the stop before it starts another read and ends by itself. The state also hands
// the side over: the producer's writes to the rings and to `open` before it announced the read
// happen before the stopper's.
class producer_handoff_t {
public:
    // Producer: announces a read of the source. False when the queue is stopped: the producer
    // does not read then. Either way EndRead follows.
    bool BeginRead(const std::atomic<bool>& stopped) {
        m_state.store(kReading, std::memory_order_seq_cst);
        return !stopped.load(std::memory_order_seq_cst);
    }
    // Producer: after a read, a refused one or a failure (also when no read was announced). False
    // once a stopper has taken the side: the producer then must not touch the rings or `open`.
    bool EndRead() {
        int state = kReading;
        if (m_state.compare_exchange_strong(state, kProducing, std::memory_order_seq_cst)) return true;
        return state != kTakenOver;
    }
    // Stopper, after setting the stop flag: true when it took the side from a producer inside a
    // read, and then publishes `open` in the producer's place. At most one call ever returns true.
    bool TakeOver() {
        int state = kReading;
        return m_state.compare_exchange_strong(state, kTakenOver, std::memory_order_seq_cst);
    }

    open_chunk_t open;

private:
    enum : int { kProducing, kReading, kTakenOver };
    std::atomic<int> m_state{kProducing};
};

}  // namespace mongo::backup
