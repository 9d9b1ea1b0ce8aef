#pragma once

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "disk/core/disk.h"
#include "threads/synch/stack_lock.h"
#include "xml/xml_node.h"

namespace disklib {

// What the caller of an open hands the extension sinks; the library never looks inside.
using open_context_ptr_t = boost::shared_ptr<void>;
// The values of OpenDiskWith and IsHandled, whose meaning is the sinks' own.
using sink_value_ptr_t = boost::shared_ptr<void>;

// An extension sink: code outside the library that can take over opening disks. An empty result or
// false means the sink does not handle the request, and the next sink (then the library's own kinds)
// is asked.
class IDiskLibOperations {
public:
    using ptr_t = boost::shared_ptr<IDiskLibOperations>;

    virtual ~IDiskLibOperations() = default;
    virtual io::disk::disk_t::ptr_t OpenDiskWith(const sink_value_ptr_t& first,
                                                 const sink_value_ptr_t& second,
                                                 const open_context_ptr_t& context) = 0;
    virtual io::disk::disk_t::ptr_t OpenDisk(const std::string& path, bool readOnly,
                                             const open_context_ptr_t& context) = 0;
    virtual io::disk::disk_t::ptr_t OpenDiskByType(const std::string& typeName,
                                                   const xmlpp::CXmlNode& element, bool readOnly,
                                                   const open_context_ptr_t& context) = 0;
    virtual bool IsHandled(const sink_value_ptr_t& value) = 0;
    virtual bool IsDiskPath(const std::string& path) = 0;
};

// The sinks in the order of registration, asked one after the other: the first non-empty disk or
// the first true answers. A sink's exception ends the walk and passes to the caller.
//
// Any thread: m_lock guards the list and is held only to change or copy it; every walk runs over a
// copy, so a sink added or removed meanwhile neither races with it nor is torn down under it.
class CAggregatedDiskLibOperations : public IDiskLibOperations {
public:
    void Add(const ptr_t& sink);
    // Removes the first entry that is the same object; nothing when there is none.
    void Remove(const ptr_t& sink);
    bool IsEmpty() const;
    size_t GetCount() const;

    io::disk::disk_t::ptr_t OpenDiskWith(const sink_value_ptr_t& first, const sink_value_ptr_t& second,
                                         const open_context_ptr_t& context) override;
    io::disk::disk_t::ptr_t OpenDisk(const std::string& path, bool readOnly,
                                     const open_context_ptr_t& context) override;
    io::disk::disk_t::ptr_t OpenDiskByType(const std::string& typeName, const xmlpp::CXmlNode& element,
                                           bool readOnly, const open_context_ptr_t& context) override;
    bool IsHandled(const sink_value_ptr_t& value) override;
    bool IsDiskPath(const std::string& path) override;

private:
    std::vector<ptr_t> Snapshot() const;

    mutable synch::stack_mutex_t m_lock{"disk library's operations"};
    std::vector<ptr_t> m_sinks;  // guarded by m_lock
};

}  // namespace disklib
