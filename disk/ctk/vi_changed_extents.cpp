#include "disk/ctk/vi_changed_extents.h"

#include <algorithm>
#include <limits>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "xml/xml_document.h"

namespace disklib::ctk {

namespace {

uint64_t CheckedExtentsBlockSize(uint64_t blockSize) {
    if (blockSize == 0) throw exc::runtime_exc_t("Invalid block size of the changed extents: [0].");
    return blockSize;
}

uint64_t DivCeil(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace

CViDiskChangedExtents::CViDiskChangedExtents(uint64_t blockSize, const std::string& path)
    : m_blockSize(CheckedExtentsBlockSize(blockSize)) {
    Load(path);
    logging::dsk_section.Message("Disk changed extents: initialized.");
}

void CViDiskChangedExtents::Load(const std::string& path) {
    try {
        logging::trace_t trace(logging::dsk_section,
                               FormatMessage("Loading changed extents from '%1'.", path));
        xmlpp::CXmlDocument document;
        try {
            document = xmlpp::CXmlDocument::LoadFromFile(path);
        } catch (const std::exception&) {
            throw exc::runtime_exc_t("Failed to load CTK XML document.");
        }
        const xmlpp::CXmlNode root = document.GetDocumentNode().GetChild("changedExtents");
        std::vector<util::rangeset_t> extents;
        for (xmlpp::CXmlNode child = root.GetFirstChildElement(); !child.IsNull();
             child = child.GetNextSiblingElement()) {
            if (child.GetName() != "extent") continue;
            const uint64_t start = child.GetAttributeUInt64("startOffset");
            const uint64_t length = child.GetAttributeUInt64("length");
            if (length > std::numeric_limits<uint64_t>::max() - start)
                throw exc::runtime_exc_t(
                    "The changed extent at offset %1 of length %2 ends beyond the largest offset.", start,
                    length);
            extents.emplace_back(start, start + length);
        }
        std::stable_sort(
            extents.begin(), extents.end(),
            [](const util::rangeset_t& a, const util::rangeset_t& b) { return a.Begin() < b.Begin(); });
        uint64_t changedBytes = 0;
        for (const auto& extent : extents)
            changedBytes += extent.End() - extent.Begin();
        m_extents = std::move(extents);
        m_changedBytes = changedBytes;
        m_currentExtent = 0;
        m_currentBlock.reset();
        logging::dsk_section.Message(
            FormatMessage("Loaded '%1' extents ('%2' bytes).", m_extents.size(), m_changedBytes));
        trace.Ok();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CViDiskChangedExtents::Load data.", e);
    }
}

bool CViDiskChangedExtents::FindNextChangedBlock(uint64_t& block) {
    // Once the walk has begun, the current block lies inside the current extent, so the block after it
    // still has an offset: the walk only moves forward and ends.
    uint64_t next = m_currentBlock ? *m_currentBlock + 1 : 0;
    for (; m_currentExtent < m_extents.size(); ++m_currentExtent) {
        const util::rangeset_t& extent = m_extents[m_currentExtent];
        // An extent of no bytes changes no block. A block starts before the extent's end exactly when
        // it is before the end's block, rounded up: no product that could overflow near the top.
        if (extent.IsEmpty() || next >= DivCeil(extent.End(), m_blockSize)) continue;
        next = std::max(next, extent.Begin() / m_blockSize);
        m_currentBlock = next;
        block = next;
        return true;
    }
    return false;
}

void CViDiskChangedExtents::SaveChangedExtents(const xmlpp::CXmlNode& parent,
                                               const std::vector<util::rangeset_t>& extents) {
    const xmlpp::CXmlNode root = parent.AddChildElement("changedExtents");
    for (const auto& extent : extents) {
        const xmlpp::CXmlNode node = root.AddChildElement("extent");
        node.SetAttributeUInt64("startOffset", extent.Begin());
        node.SetAttributeUInt64("length", extent.End() - extent.Begin());
    }
}

std::string CViDiskChangedExtents::DescribeChangedExtents() const {
    return FormatMessage("Block size: '%1'. Modified data size: '%2'. Count of extents: '%3'.", m_blockSize,
                         m_changedBytes, m_extents.size());
}

int CViDiskChangedExtents::GetBlockPosition(uint64_t block, const util::rangeset_t& extent) const {
    // In blocks rather than bytes, so that a block near the top of the range cannot wrap.
    if (block >= DivCeil(extent.End(), m_blockSize)) return 1;
    if (extent.Begin() / m_blockSize <= block) return 0;
    return 2;
}

}  // namespace disklib::ctk
