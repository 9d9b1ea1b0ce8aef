#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "xml/xml_node.h"

namespace io::ctk {

// A change-tracking specification: where a disk's change information comes from. The disks and the
// tracker sources only pass it on; the parts that build trackers turn it back into the one
// implementation by a dynamic cast. Immutable once built, so holders on any thread share it.
class ICtkSpec {
public:
    using ptr_t = boost::shared_ptr<ICtkSpec>;

    virtual ~ICtkSpec() = default;
    virtual std::string GetTypeName() const = 0;
    virtual bool GetSwapFilter() const = 0;
    virtual bool HasAlignBlockSize() const = 0;
    // 0 when not set.
    virtual uint64_t GetAlignBlockSize() const = 0;
    virtual uint64_t GetSpecStartOffset() const = 0;
    // The text of a document whose root is the "ctk" element.
    virtual std::string ToXml() const = 0;
    // Adds the "ctk" element under parent and fills it.
    virtual void Save(xmlpp::CXmlNode& parent) const = 0;
};

}  // namespace io::ctk
