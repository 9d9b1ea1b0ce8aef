#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/util/range_set.h"

namespace disklib::vhds::detail {

enum VhdsDiskType : uint32_t { VhdsDiskUnknown = 0, VhdsDiskFixed = 1, VhdsDiskDynamic = 2 };

std::string VhdsDiskTypeName(uint32_t type);
uint32_t VhdsDiskTypeFromName(const std::string& name);

// A disk stored as a VHD Set: its sizes, its type and the ranges of the disk that hold data.
// Immutable once made; the data set is shared between copies.
class CVhdsScheme {
public:
    using ptr_t = boost::shared_ptr<CVhdsScheme>;

    CVhdsScheme(uint64_t capacity, uint64_t auxSize, uint64_t logicalSectorSize, uint64_t physicalSectorSize,
                boost::shared_ptr<util::CRangeSet> dataSet, uint32_t type);
    virtual ~CVhdsScheme() = default;

    static ptr_t Create(uint64_t capacity, uint64_t auxSize, uint64_t logicalSectorSize,
                        uint64_t physicalSectorSize, boost::shared_ptr<util::CRangeSet> dataSet,
                        uint32_t type);
    static ptr_t CreateWholeDisk(uint64_t capacity, uint64_t auxSize, uint64_t logicalSectorSize,
                                 uint64_t physicalSectorSize, uint32_t type);

    uint64_t GetCapacity() const { return m_capacity; }
    uint64_t GetAuxSize() const { return m_auxSize; }
    uint64_t GetLogicalSectorSize() const { return m_logicalSectorSize; }
    uint64_t GetPhysicalSectorSize() const { return m_physicalSectorSize; }
    uint32_t GetType() const { return m_type; }
    util::CRangeSet::const_iterator begin() const { return m_dataSet->begin(); }
    util::CRangeSet::const_iterator end() const { return m_dataSet->end(); }

    std::string ToString() const;
    static ptr_t FromString(const std::string& text);

private:
    uint64_t m_capacity;
    uint64_t m_auxSize;
    uint64_t m_logicalSectorSize;
    uint64_t m_physicalSectorSize;
    uint32_t m_type;
    boost::shared_ptr<util::CRangeSet> m_dataSet;
};

// Never fails: the test to make before FromString when a text may be of another kind.
bool IsVhdsSchemeText(const std::string& text);
bool IsVhdsSchemeKind(const std::string& text);

}  // namespace disklib::vhds::detail
