/*
 * Turns a node wrapper into its raw element and throws on null, so callers can use the result
 * unchecked.
 */
#include "disk/ctk/params/ctk_params.h"

#include "core/exc/runtime_exc.h"

namespace disklib::ctk::spec::detail {

TiXmlElement* RequireElement(const xmlpp::CXmlNode& node) {
    TiXmlElement* element = node.ToElement();
    if (element == nullptr) throw exc::runtime_exc_t("XML element is not initialized.");
    return element;
}

}  // namespace disklib::ctk::spec::detail
