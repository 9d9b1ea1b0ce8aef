#pragma once

// An oplog queue's enumerator over a source of documents made in the test, and a reader that does
// what the host does with each path (header only; not part of the library).

#include <boost/make_shared.hpp>
#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/guid/guid.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/mongo/backup/testing/fake_oplog_source.h"

namespace mongo::testing {

using backup::testing::FakeOplogFeed;
using backup::testing::FakeOplogSource;
using backup::testing::MakeOplogDocuments;

inline constexpr backup::oplog_ts_t kRigStart = backup::MakeTimestamp(1000, 1);
inline constexpr backup::oplog_ts_t kRigEnd = backup::MakeTimestamp(2000, 0);

// Short waits, so that the tests run fast; the consumer's wait is the seam under test.
inline backup::SOplogBackupSettings FastQueueSettings(int32_t consumerWaitMs = 1) {
    backup::SOplogBackupSettings settings;
    settings.producerWaitMs = 1;
    settings.consumerWaitMs = consumerWaitMs;
    settings.cursorAwaitMs = 20;
    return settings;
}

// Opens fake sources on the feed.
inline backup::CMongoOplogBackup::source_opener_t FakeOpener(std::shared_ptr<FakeOplogFeed> feed) {
    return [feed](backup::oplog_ts_t, backup::oplog_ts_t, int32_t awaitMs) {
        return std::make_unique<FakeOplogSource>(feed, awaitMs);
    };
}

// A feed, a queue over it and the queue's enumerator. `queue` stays valid while the enumerator
// lives (the enumerator owns it).
struct oplog_enum_rig_t {
    std::shared_ptr<FakeOplogFeed> feed = std::make_shared<FakeOplogFeed>();
    guid::guid_t queueId = guid::guid_t::Create();
    backup::CMongoOplogBackup* queue = nullptr;
    boost::shared_ptr<COplogFileEnum> enumerator;

    oplog_enum_rig_t() = default;
    oplog_enum_rig_t(std::vector<std::string> documents, uint64_t bufferSize, uint64_t chunkSize,
                     const std::string& prefix = "oplog_",
                     backup::SOplogBackupSettings settings = FastQueueSettings()) {
        Start(std::move(documents), bufferSize, chunkSize, prefix, std::move(settings));
    }

    // Makes the queue (its producer starts) and the enumerator; the feed may be set up before.
    void Start(std::vector<std::string> documents, uint64_t bufferSize, uint64_t chunkSize,
               const std::string& prefix = "oplog_",
               backup::SOplogBackupSettings settings = FastQueueSettings()) {
        feed->documents = std::move(documents);
        auto owned = std::make_unique<backup::CMongoOplogBackup>(FakeOpener(feed), kRigStart, kRigEnd,
                                                                 bufferSize, chunkSize, std::move(settings));
        queue = owned.get();
        enumerator = boost::make_shared<COplogFileEnum>(queueId, std::move(owned), prefix);
    }

    std::string AllBytes() {
        std::lock_guard lock(feed->mutex);
        return std::accumulate(feed->documents.begin(), feed->documents.end(), std::string());
    }

    std::string PathOf(const std::string& fileName) const {
        return "mongoFS://oplog/" + queueId.ToUnbracedString() + "/" + fileName;
    }
};

// Opens the file through the enumerator's operations and reads it in reads of `step` bytes until
// a read returns 0.
inline std::string ReadFile(COplogFileEnum& enumerator, const std::string& fileName,
                            std::size_t step = 4096) {
    const fslib::file_rstream_ptr_t stream = enumerator.GetFsOperations()->OpenFile4Read(fileName);
    std::string content;
    std::string buffer(step, '\0');
    for (;;) {
        const std::size_t got = stream->Read(buffer.data(), buffer.size());
        if (got == 0) return content;
        if (got > buffer.size()) throw std::logic_error("Read reported more than was asked for.");
        content.append(buffer.data(), got);
    }
}

}  // namespace mongo::testing
