/*
 * Arithmetic on byte extents, and two containers that merge them. CExtentVector takes extents in
 * any order and is put in order by Normalize, which GetGaps relies on. CExtentList instead keeps
 * its order at each insertion, with a short path for extents that arrive in ascending order. Both
 * treat touching extents as one, through the same half-open ends.
 */
#include "disk/ctk/extents.h"

#include <algorithm>

#include "io/devices/binary_stream.h"

namespace disklib {

bool SExtent::GetWholeBlocks(uint64_t blockSize, SBlockRange& range) const {
    if (blockSize == 0) return false;
    // The start is rounded up and the end down, so partly covered blocks drop out. Offset 100 and
    // length 8192 with blocks of 4096 give first 1 and last 8292 / 4096 = 2, hence one block.
    const uint64_t first = offset / blockSize + (offset % blockSize != 0 ? 1 : 0);
    const uint64_t last = GetEnd() / blockSize;
    if (first >= last) return false;
    range = SBlockRange{first, last - first};
    return true;
}

bool SExtent::OverlapsOrTouches(const SExtent& other) const {
    // With >= an end equal to the other's offset counts, so 0+10 and 10+5 merge.
    return GetEnd() >= other.offset && other.GetEnd() >= offset;
}

bool SExtent::OverlapsOrTouches(uint64_t otherOffset, uint64_t otherLength) const {
    return OverlapsOrTouches(SExtent(otherOffset, otherLength));
}

SExtent SExtent::Union(const SExtent& other) const {
    // Spans both extents including any space between them, so callers that merge check
    // OverlapsOrTouches first.
    const uint64_t start = std::min(offset, other.offset);
    return SExtent(start, std::max(GetEnd(), other.GetEnd()) - start);
}

SExtent SExtent::Intersect(const SExtent& other) const {
    const uint64_t start = std::max(offset, other.offset);
    const uint64_t end = std::min(GetEnd(), other.GetEnd());
    return start < end ? SExtent(start, end - start) : SExtent();
}

void CExtentVector::GetGaps(uint64_t size, std::vector<SExtent>& gaps) const {
    uint64_t position = 0;
    for (const SExtent& extent : *this) {
        if (extent.offset > position) gaps.emplace_back(position, extent.offset - position);
        // The maximum keeps the position from moving back when an extent lies inside an earlier
        // one.
        position = std::max(position, extent.GetEnd());
    }
    if (position < size) gaps.emplace_back(position, size - position);
}

void CExtentVector::Normalize() {
    std::sort(begin(), end(), [](const SExtent& a, const SExtent& b) { return a.offset < b.offset; });
    size_t kept = 0;
    for (size_t i = 0; i < size(); ++i) {
        // Sorted by offset, an extent can only join the last one kept. The write index never
        // passes i, so compacting in place overwrites no extent still to be looked at.
        if (kept != 0 && (*this)[kept - 1].OverlapsOrTouches((*this)[i]))
            (*this)[kept - 1] = (*this)[kept - 1].Union((*this)[i]);
        else
            (*this)[kept++] = (*this)[i];
    }
    resize(kept);
}

void CExtentVector::Write(const boost::shared_ptr<io::io_dev_t>& device) const {
    io::binary_stream_tt stream(device);
    stream << static_cast<uint64_t>(size());
    for (const SExtent& extent : *this)
        stream << extent.offset << extent.length;
}

void CExtentVector::Read(const boost::shared_ptr<io::io_dev_t>& device) {
    io::binary_stream_tt stream(device);
    uint64_t count = 0;
    stream >> count;
    for (uint64_t i = 0; i < count; ++i) {
        SExtent extent;
        stream >> extent.offset >> extent.length;
        push_back(extent);
    }
}

void CExtentList::Add(uint64_t offset, uint64_t length) {
    SExtent added(offset, length);
    // A gap after the last extent means nothing can merge, so ascending input is appended without
    // a walk.
    if (m_extents.empty() || added.offset > m_extents.back().GetEnd()) {
        m_extents.push_back(added);
        return;
    }
    SExtent& last = m_extents.back();
    // Starting at or after the last offset, the new extent cannot reach earlier ones, which all
    // end before it.
    if (added.offset >= last.offset) {
        last.length = std::max(last.GetEnd(), added.GetEnd()) - last.offset;
        return;
    }
    auto it = m_extents.begin();
    while (it != m_extents.end()) {
        if (it->GetEnd() < added.offset) {
            ++it;
        } else if (it->offset > added.GetEnd()) {
            break;
        } else {
            // The grown extent is compared with the next ones, so one addition can swallow
            // several: 12+40 added to 10+5 30+5 50+5 70+5 becomes 10+42, then 10+45, and stops
            // before 70.
            added = added.Union(*it);
            it = m_extents.erase(it);
        }
    }
    // Here it points to the first extent beyond the new one, or to the end, so inserting before it
    // keeps the order.
    m_extents.insert(it, added);
}

bool CExtentList::AppendOrMergeLast(uint64_t offset, uint64_t length) {
    if (m_extents.empty() || offset > m_extents.back().GetEnd()) {
        m_extents.emplace_back(offset, length);
        return true;
    }
    SExtent& last = m_extents.back();
    if (offset < last.offset) return false;
    last.length = std::max(last.GetEnd(), offset + length) - last.offset;
    return true;
}

void CExtentList::ToVector(std::vector<SExtent>& out) const {
    out.assign(m_extents.begin(), m_extents.end());
}

}  // namespace disklib
