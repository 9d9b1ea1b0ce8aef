#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/guid/guid.h"
#include "disk/vhd/vhd_geometry.h"
#include "io/containers/blocks_bit_mask.h"
#include "io/devices/binary_stream.h"

namespace disklib::vhd {

// What re-creates an empty VHD: fixed or dynamic, capacity, geometry, block size, id, time stamp.
// Forms: "vhdSpec" XML, a one-line text and a binary record. A plain value.
struct vhd_creation_spec_t {
    static constexpr uint64_t kFixedBlockSize = 2097152;

    bool fixed = false;
    uint64_t capacity = 0;
    detail::vhd_geometry_t geometry;
    uint64_t blockSize = 0;
    guid::guid_t uniqueId;
    uint32_t timeStamp = 0;

    vhd_creation_spec_t() = default;
    vhd_creation_spec_t(bool fixed, const guid::guid_t& uniqueId, uint64_t capacity,
                        const detail::vhd_geometry_t& geometry, uint32_t timeStamp, uint64_t blockSize);

    // The capacity rounded up to whole sectors.
    static vhd_creation_spec_t MakeFixed(const guid::guid_t& uniqueId, uint64_t capacity, uint32_t timeStamp,
                                         const detail::vhd_geometry_t& geometry);
    static vhd_creation_spec_t MakeDynamic(const guid::guid_t& uniqueId, uint64_t capacity,
                                           uint32_t timeStamp, const detail::vhd_geometry_t& geometry,
                                           uint64_t blockSize);

    static std::string ToXml(const vhd_creation_spec_t& spec);
    static vhd_creation_spec_t FromXml(const std::string& text);
    static std::string ToString(const vhd_creation_spec_t& spec);
    static vhd_creation_spec_t FromString(const std::string& text);
    void Write(io::binary_stream_tt& stream) const;
    void Read(io::binary_stream_tt& stream);

    bool operator==(const vhd_creation_spec_t&) const = default;
};

namespace detail {

// A creation spec and which blocks are allocated, as runs {first block, count} in ascending order.
// Text form "{v7.0}:<spec>:<n>:<first>:<count>..." and a binary form.
class vhd_scheme_t {
public:
    using run_t = std::pair<uint64_t, uint64_t>;
    using layout_t = std::vector<run_t>;

    vhd_scheme_t() = default;
    explicit vhd_scheme_t(const vhd_creation_spec_t& spec) : m_spec(spec) {}

    const vhd_creation_spec_t& GetSpec() const { return m_spec; }
    vhd_creation_spec_t& GetSpec() { return m_spec; }
    uint64_t GetCapacity() const { return m_spec.capacity; }
    bool IsFixed() const { return m_spec.fixed; }
    const layout_t& GetLayout() const { return m_layout; }
    layout_t& GetLayout() { return m_layout; }

    std::string ToString() const;
    void FromString(const std::string& text);
    // Unites runs (ascending) into the layout.
    void MergeLayout(const layout_t& runs);
    // Appends the runs of set bits; the bitmap's block size must be the one of the creation settings.
    void AddLayoutFromBitmap(const cnt::CBlocksBitMask& bitmap);

private:
    vhd_creation_spec_t m_spec;
    layout_t m_layout;
};

using vhd_scheme_ptr_t = boost::shared_ptr<vhd_scheme_t>;

void WriteVhdSchemeAndLayout(const vhd_scheme_t& scheme, io::binary_stream_tt& stream);
vhd_scheme_ptr_t ReadVhdSchemeAndLayout(io::binary_stream_tt& stream);

}  // namespace detail
}  // namespace disklib::vhd
