#pragma once

// Test sources of oplog documents for the backup queue (header only; not part of the library).

#include <bson/bson.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/mongo/backup/oplog_document_source.h"
#include "plugin/mongo/backup/oplog_timestamp.h"

namespace mongo::backup::testing {

// The smallest document MakeOplogDocument can make.
inline constexpr std::size_t kMinFakeDocument = 35;

// A BSON document {op: "n", ts: Timestamp, p: BinData} of exactly `size` bytes (at least
// kMinFakeDocument); "ts" is not the first field, as in a real oplog entry.
inline std::string MakeOplogDocument(oplog_ts_t ts, std::size_t size, char fill = 'x') {
    if (size < kMinFakeDocument) throw std::invalid_argument("fake oplog document too small");
    const std::string payload(size - kMinFakeDocument, fill);
    bson_t doc = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&doc, "op", "n");
    BSON_APPEND_TIMESTAMP(&doc, "ts", TimestampSeconds(ts), TimestampIncrement(ts));
    BSON_APPEND_BINARY(&doc, "p", BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(payload.data()),
                       static_cast<uint32_t>(payload.size()));
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len);
    bson_destroy(&doc);
    if (bytes.size() != size) throw std::logic_error("fake oplog document has the wrong size");
    return bytes;
}

// Documents of the given sizes with the timestamps (1000, 1), (1000, 2), ...; each filled with its
// own letter so that a misplaced byte shows.
inline std::vector<std::string> MakeOplogDocuments(const std::vector<std::size_t>& sizes,
                                                   uint32_t seconds = 1000) {
    std::vector<std::string> docs;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        docs.push_back(MakeOplogDocument(MakeTimestamp(seconds, static_cast<uint32_t>(i + 1)), sizes[i],
                                         static_cast<char>('a' + i % 26)));
    return docs;
}

// What a fake source shares with its test: the documents to hand out, appended at any time, and
// how the source behaves at their end. Guarded by its mutex; any thread.
struct FakeOplogFeed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> documents;
    // At the end of the documents Advance waits for more: up to awaitMs when `tail`, else until
    // `finished` or more documents come (a server that never answers until told).
    bool tail = false;
    bool hold = false;
    bool finished = false;
    // Advance onto document `failAt` throws `failure` instead.
    std::size_t failAt = SIZE_MAX;
    // A held Advance that Finish ends throws `failure` instead of reaching the end (a server that
    // stayed silent until the socket timeout).
    bool failWhenFinished = false;
    std::string failure = "injected source failure";
    // Set: called there to throw instead (a failure of another kind).
    std::function<void()> throwFailure;
    // Observations.
    std::size_t advances = 0;
    bool waiting = false;  // an Advance is waiting for documents
    std::thread::id openedOn;
    bool usedOffOpenThread = false;
    std::string advancedOnThread;  // the name of the thread of the last Advance
    bool destroyed = false;

    void Append(std::vector<std::string> more) {
        std::lock_guard lock(mutex);
        for (auto& doc : more)
            documents.push_back(std::move(doc));
        changed.notify_all();
    }
    void Finish() {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    bool IsWaiting() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

class FakeOplogSource : public IOplogDocumentSource {
public:
    FakeOplogSource(std::shared_ptr<FakeOplogFeed> feed, int32_t awaitMs)
        : m_feed(std::move(feed)), m_awaitMs(awaitMs) {
        std::unique_lock lock(m_feed->mutex);
        m_feed->openedOn = std::this_thread::get_id();
        m_position = 0;
        Settle(lock);
    }
    ~FakeOplogSource() override {
        std::lock_guard lock(m_feed->mutex);
        m_feed->destroyed = true;
    }

    bool HasDocument() const override {
        Note();
        return !m_current.empty();
    }
    std::span<const uint8_t> Document() const override {
        return {reinterpret_cast<const uint8_t*>(m_current.data()), m_current.size()};
    }
    void Advance() override {
        std::unique_lock lock(m_feed->mutex);
        Note(lock);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_feed->advancedOnThread = name;
        ++m_feed->advances;
        ++m_position;
        if (m_position == m_feed->failAt) {
            if (m_feed->throwFailure) m_feed->throwFailure();
            throw std::runtime_error(m_feed->failure);
        }
        Settle(lock);
    }

private:
    // Stands on the document at m_position, waiting for it as the feed says, or at the end.
    void Settle(std::unique_lock<std::mutex>& lock) {
        m_current.clear();
        const auto have = [&] { return m_position < m_feed->documents.size(); };
        if (!have() && m_position != 0) {
            m_feed->waiting = true;
            if (m_feed->tail)
                m_feed->changed.wait_for(lock, std::chrono::milliseconds(m_awaitMs), have);
            else if (m_feed->hold)
                m_feed->changed.wait(lock, [&] { return have() || m_feed->finished; });
            m_feed->waiting = false;
            if (!have() && m_feed->hold && m_feed->failWhenFinished)
                throw std::runtime_error(m_feed->failure);
        }
        if (have()) m_current = m_feed->documents[m_position];
    }
    void Note() const {
        std::unique_lock lock(m_feed->mutex);
        Note(lock);
    }
    void Note(std::unique_lock<std::mutex>&) const {
        if (std::this_thread::get_id() != m_feed->openedOn) m_feed->usedOffOpenThread = true;
    }

    std::shared_ptr<FakeOplogFeed> m_feed;
    int32_t m_awaitMs;
    std::size_t m_position = 0;
    std::string m_current;  // a copy, so that appends never move the bytes the producer reads
};

}  // namespace mongo::backup::testing
