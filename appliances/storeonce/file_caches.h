#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "appliances/storeonce/store_once_path.h"
#include "core/text/no_case.h"

namespace storeonce {

class CStoreOnceCredentials;
class CStoreOnceFile;
class IStoreOnceFile;

// Opening for reading: through the read-from-parent cache when reading from parent is enabled,
// else through the weak-files cache (use cache) or as a new file. Credentials are those
// registered for the path's server and store.
boost::shared_ptr<IStoreOnceFile> OpenFile4Read(const store_once_path_ptr& path, bool useCache);
boost::shared_ptr<IStoreOnceFile> OpenFile4Read(const store_once_path_ptr& path);
// Opening for writing after the object is prepared (created or re-tagged). Low-bandwidth mode 0
// takes the option UseLowBandwithMode, 1 is on, anything else off.
boost::shared_ptr<IStoreOnceFile> OpenFile4Write(const store_once_path_ptr& path, bool useCache,
                                                 int32_t lowBandwidthMode);
boost::shared_ptr<IStoreOnceFile> OpenFile4Write(const store_once_path_ptr& path);

namespace cache {

// Hands every user of one path the same open file while anybody holds it, and refuses a second
// writer. Entries are weak: a file lives as long as its users. Any thread: m_mutex (recursive) is
// held for each whole operation, a new file's opening included, so one key never gets two files.
class CStoreOnceWeakFilesCache {
public:
    boost::shared_ptr<IStoreOnceFile> OpenFile4Read(
        const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials);
    // "File already opened for write. Path: <log text>" while another writer of the path lives.
    boost::shared_ptr<IStoreOnceFile> OpenFile4Write(
        const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
        bool lowBandwidth);

private:
    using map_t = std::map<std::wstring, boost::weak_ptr<IStoreOnceFile>, util::SNoCaseLess>;

    std::recursive_mutex m_mutex;
    map_t m_open;
    map_t m_writing;
};

// Lets one open file serve reads of other objects of the same server and store through its
// secondary sessions, so that many objects share one data session. Any thread: m_mutex
// (recursive) is held for each whole operation.
class CStoreOnceReadFromParentFilesCache {
public:
    // The file and whether it is open on this very path (else it is a parent to read through).
    std::pair<boost::shared_ptr<CStoreOnceFile>, bool> OpenFile(
        const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials);

private:
    struct SEntry {
        boost::weak_ptr<CStoreOnceFile> file;
        std::wstring server;
        std::wstring store;
    };

    std::recursive_mutex m_mutex;
    std::map<std::wstring, SEntry, util::SNoCaseLess> m_files;
};

}  // namespace cache
}  // namespace storeonce
