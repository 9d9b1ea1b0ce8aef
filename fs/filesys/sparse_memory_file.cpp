#include "fs/filesys/sparse_memory_file.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/exc/runtime_exc.h"
#include "core/text/str.h"
#include "core/util/range_set.h"

namespace filesys {

CSparseMemoryFileObject::CSparseMemoryFileObject(const std::wstring& name)
    : m_blocks(boost::make_shared<blocks_t>()) {
    SetPath(name);
}

std::string CSparseMemoryFileObject::ToString() const {
    return "SparseMemoryFile{" + GetStrPath().GetUtf8String() + "}";
}

uint32_t CSparseMemoryFileObject::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    ngiSeek(offset);
    ngiRead(buffer, length);
    return length;
}

uint32_t CSparseMemoryFileObject::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    ngiSeek(offset);
    ngiWrite(data, length);
    return length;
}

void CSparseMemoryFileObject::ReadAt(uint64_t offset, void* buffer, uint32_t length) {
    ngiSeek(offset);
    ngiRead(buffer, length);
}

void CSparseMemoryFileObject::WriteAt(uint64_t offset, const void* data, uint32_t length) {
    ngiSeek(offset);
    ngiWrite(data, length);
}

void CSparseMemoryFileObject::ngiSeek(uint64_t position) {
    const auto p = static_cast<int64_t>(position);
    if (p < 0)
        throw exc::runtime_exc_t(
            "CSparseMemoryFileObject::ngiSeek(): Failed to set file pointer position: Incorrect parameter "
            "<position: {<0}>");
    if (p > m_size) m_size = p;
    m_position = p;
}

void CSparseMemoryFileObject::ngiResize(uint64_t newSize) {
    const auto n = static_cast<int64_t>(newSize);
    if (n < m_position)
        throw exc::runtime_exc_t("CSparseMemoryFileObject::ngiResize(): Trimming is not supported");
    if (n < m_size) {
        if (m_writesSinceCompaction > 0) Compact();
        // Bytes beyond the new end must not come back when the file grows again: they go now.
        const auto end = static_cast<uint64_t>(n);
        auto kept = boost::make_shared<blocks_t>();
        for (const auto& block : *m_blocks) {
            if (block->range.Begin() >= end) continue;
            if (block->range.End() > end) {
                block->data.resize(end - block->range.Begin());
                block->range = util::rangeset_t(block->range.Begin(), end);
            }
            kept->push_back(block);
        }
        m_blocks = kept;
    }
    m_size = n;
}

void CSparseMemoryFileObject::ngiWrite(const void* data, uint32_t length) {
    const auto n = static_cast<int32_t>(length);
    if (n < 0)
        throw exc::runtime_exc_t("CSparseMemoryFileObject::ngiWrite(): Incorrect parameter <length: {<0}>");
    if (n == 0) return;
    if (m_position > std::numeric_limits<int64_t>::max() - n)
        throw exc::runtime_exc_t(
            "CSparseMemoryFileObject::ngiWrite(): Incorrect parameter <length: {too large}>");
    if (m_writesSinceCompaction >= kWritesBeforeCompaction) Compact();
    auto block = boost::make_shared<smf_block>();
    const auto begin = static_cast<uint64_t>(m_position);
    block->range = util::rangeset_t(begin, begin + static_cast<uint64_t>(n));
    block->data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + n);
    m_blocks->push_back(std::move(block));
    ++m_writesSinceCompaction;
    m_position += n;
    m_size = std::max(m_size, m_position);
}

void CSparseMemoryFileObject::ngiRead(void* buffer, uint32_t length) {
    const auto n = static_cast<int32_t>(length);
    if (n < 0)
        throw exc::runtime_exc_t("CSparseMemoryFileObject::ngiRead(): Incorrect parameter <length: {<0}>");
    if (m_writesSinceCompaction > 0) Compact();
    if (m_position > m_size - n)
        throw exc::runtime_exc_t("CSparseMemoryFileObject::ngiRead(): There is not enough data");
    char* out = static_cast<char*>(buffer);
    if (n > 0) std::memset(out, 0, static_cast<size_t>(n));
    const auto begin = static_cast<uint64_t>(m_position);
    const util::rangeset_t wanted(begin, begin + static_cast<uint64_t>(n));
    // Compacted: sorted and disjoint, so the first block that ends after the start is found by halving.
    const auto first = std::partition_point(m_blocks->begin(), m_blocks->end(),
                                            [&](const auto& block) { return block->range.End() <= begin; });
    for (auto it = first; it != m_blocks->end() && (*it)->range.Begin() < wanted.End(); ++it) {
        const auto& block = *it;
        const auto common = util::rangeset_t::GetIntersection(block->range, wanted);
        if (!common || common->IsEmpty()) continue;
        std::memcpy(out + (common->Begin() - begin),
                    block->data.data() + (common->Begin() - block->range.Begin()), common->Size());
    }
    m_position += n;
}

std::vector<util::rangeset_t> CSparseMemoryFileObject::GetBlockRanges() const {
    std::vector<util::rangeset_t> ranges;
    for (const auto& block : *m_blocks)
        ranges.push_back(block->range);
    return ranges;
}

void CSparseMemoryFileObject::Compact() {
    blocks_t& old = *m_blocks;
    // The blocks before the last writes are the previous compaction's: sorted and disjoint. Merging
    // the few new ones into them in begin order lets the normalisation skip its sort.
    const size_t sortedCount =
        old.size() - std::min<size_t>(old.size(), static_cast<size_t>(m_writesSinceCompaction));
    m_writesSinceCompaction = 0;
    auto byBegin = [&](size_t a, size_t b) { return old[a]->range.Begin() < old[b]->range.Begin(); };
    std::vector<size_t> order(old.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(sortedCount), order.end(), byBegin);
    std::inplace_merge(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sortedCount), order.end(),
                       byBegin);
    util::CRangeSet ranges;
    for (const size_t i : order)
        ranges.Append(old[i]->range);
    ranges.Normalize();
    const util::CRangeSet::ranges_t& runs = ranges.GetRanges();

    auto runOf = [&](const util::rangeset_t& range) {
        const auto it =
            std::upper_bound(runs.begin(), runs.end(), range.Begin(),
                             [](uint64_t value, const util::rangeset_t& run) { return value < run.Begin(); });
        return static_cast<size_t>(std::prev(it) - runs.begin());
    };
    std::vector<size_t> target(old.size(), SIZE_MAX);
    std::vector<uint32_t> contributors(runs.size(), 0);
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i]->range.IsEmpty()) continue;
        target[i] = runOf(old[i]->range);
        ++contributors[target[i]];
    }
    auto merged = boost::make_shared<blocks_t>(runs.size());
    // A run made of one block alone keeps that block as it is.
    for (size_t i = 0; i < old.size(); ++i)
        if (target[i] != SIZE_MAX && contributors[target[i]] == 1 && old[i]->range == runs[target[i]])
            (*merged)[target[i]] = old[i];
    // Other runs get a new block. The oldest block of a run that starts the run lends it its bytes
    // (grown in place), so a file written front to back is not copied whole at every compaction;
    // the rest are copied over it in list order, so the newest bytes win.
    for (size_t i = 0; i < old.size(); ++i) {
        if (target[i] == SIZE_MAX) continue;
        boost::shared_ptr<smf_block>& run = (*merged)[target[i]];
        if (run == old[i]) continue;
        if (!run) {
            run = boost::make_shared<smf_block>();
            run->range = runs[target[i]];
            if (old[i]->range.Begin() == run->range.Begin()) {
                run->data = std::move(old[i]->data);
                run->data.resize(run->range.Size());
                continue;
            }
            run->data.resize(run->range.Size());
        }
        std::memcpy(run->data.data() + (old[i]->range.Begin() - run->range.Begin()), old[i]->data.data(),
                    old[i]->range.Size());
    }
    m_blocks = merged;
}

}  // namespace filesys
