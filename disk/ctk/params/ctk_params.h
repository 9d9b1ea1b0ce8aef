#pragma once

#include <boost/shared_ptr.hpp>

#include "xml/xml_node.h"

class TiXmlElement;

namespace disklib::ctk::spec {

// One kind of change-tracking parameters. A kind is handled through a shared pointer to this base
// and found again by a dynamic cast. Immutable once built.
class ICtkParams {
public:
    using ptr_t = boost::shared_ptr<ICtkParams>;

    virtual ~ICtkParams() = default;
    // Fills the element the caller created and named after the kind.
    virtual void Save(const xmlpp::CXmlNode& node) const = 0;
};

namespace detail {
// The node's element, or "XML element is not initialized.".
TiXmlElement* RequireElement(const xmlpp::CXmlNode& node);
}  // namespace detail

}  // namespace disklib::ctk::spec
