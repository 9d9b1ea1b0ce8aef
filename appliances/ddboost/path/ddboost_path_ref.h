#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "appliances/ddboost/path/ddboost_path.h"

namespace ddboost {

// The client library's path record: the unit's name and the path inside the unit, each a
// zero-terminated text in the locale's multibyte encoding.
struct ddp_path_t {
    const char* unit;
    const char* path;
};

// A path as the library takes it: owns the record and the texts it points to, for as long as the
// reference lives. The path inside the unit loses one leading "/" (the library counts from the
// unit's root); the storage takes no part (the connection has chosen it). One thread at a time.
class CDDBoostPathRef {
public:
    // The locale's conversion failures propagate.
    static boost::shared_ptr<CDDBoostPathRef> Create(const CDDBoostPath::ptr_t& path);
    explicit CDDBoostPathRef(const CDDBoostPath& path);
    CDDBoostPathRef(const CDDBoostPathRef&) = delete;
    CDDBoostPathRef& operator=(const CDDBoostPathRef&) = delete;

    // The record to hand to the library; valid while the reference lives.
    const ddp_path_t* GetDdpPath() const { return &m_record; }
    const ddp_path_t* GetPath() const { return &m_record; }

private:
    std::vector<char> m_unit;
    std::vector<char> m_path;
    ddp_path_t m_record;
};

}  // namespace ddboost
