#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/path/ddboost_path.h"

namespace ddboost {

class CDDBoostConnection;

// An open directory of a storage unit: its entry names one at a time (".", ".." and whatever the
// library lists, in its order), and a place in the listing that can be told and restored. Exists
// only open; closed when destroyed; keeps its connection alive. One thread at a time.
class CDDBoostDirectory {
public:
    // Opens under the trace "Opening directory '<path>'."; a missing directory fails with
    // exc::runtime_exc_t "Directory was not found. Path: <path>", other statuses with
    // ddboost_exc_t "Failed to open directory <path>".
    CDDBoostDirectory(boost::shared_ptr<CDDBoostConnection> connection, CDDBoostPath::ptr_t path);
    static boost::shared_ptr<CDDBoostDirectory> Create(
        const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path);
    // A failing close is only logged ("Failed to close directory '<path>' handle.").
    ~CDDBoostDirectory();
    CDDBoostDirectory(const CDDBoostDirectory&) = delete;
    CDDBoostDirectory& operator=(const CDDBoostDirectory&) = delete;

    // The next name, or false at the end of the listing (5003 or 5006), the name unchanged. The
    // name is read within the entry's field even without a terminating zero.
    bool ReadNext(std::string& name);
    // The same through the locale's conversion.
    bool ReadNext(std::wstring& name);
    void Seek(uint64_t offset);
    uint64_t Tell();

private:
    boost::shared_ptr<CDDBoostConnection> m_connection;
    int32_t m_descriptor = -1;
    CDDBoostPath::ptr_t m_path;
};

}  // namespace ddboost
