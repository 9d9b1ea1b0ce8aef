#pragma once

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "disk/ctk/ctk_description.h"
#include "disk/ctk/params/ctk_params.h"

namespace disklib::ctk::spec {

// A change-tracking specification: the XML element "ctk" with its attributes and at most one
// parameters element, whose name picks the kind. Immutable once built; holders share it.
class ctk_spec_t : public io::ctk::ICtkSpec {
public:
    using ptr_t = boost::shared_ptr<ctk_spec_t>;

    ctk_spec_t(bool swapFilter, const ICtkParams::ptr_t& params);
    ctk_spec_t(bool swapFilter, std::optional<uint64_t> alignBlockSize, uint64_t specStartOffset);

    // Swap filter false, nothing else set.
    static ptr_t CreateEmpty();
    static ptr_t Create(bool swapFilter, std::optional<uint64_t> alignBlockSize);
    static ptr_t Load(const xmlpp::CXmlNode& node);
    static ptr_t FromXml(const std::string& text);

    std::string GetTypeName() const override { return "ctk_spec_t"; }
    bool GetSwapFilter() const override { return m_swapFilter; }
    bool HasAlignBlockSize() const override { return m_alignBlockSize.has_value(); }
    uint64_t GetAlignBlockSize() const override { return m_alignBlockSize.value_or(0); }
    uint64_t GetSpecStartOffset() const override { return m_specStartOffset; }
    std::string ToXml() const override;
    void Save(xmlpp::CXmlNode& parent) const override;

    bool HasParams() const { return static_cast<bool>(m_params); }
    const ICtkParams::ptr_t& GetParamsBase() const { return m_params; }
    // The parameters when they are of kind K, else empty; shares ownership with the specification.
    template <class K>
    boost::shared_ptr<K> GetParams() const {
        return boost::dynamic_pointer_cast<K>(m_params);
    }

private:
    bool m_swapFilter;
    ICtkParams::ptr_t m_params;
    std::optional<uint64_t> m_alignBlockSize;
    uint64_t m_specStartOffset = 0;
};

}  // namespace disklib::ctk::spec
