#include "disk/emulation/lvm/segment_meta.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib::lin::lvm {
namespace {

using config::GetString;
using config::SVolumeExtent;

constexpr const char* kSegmentTypeTexts[] = {"striped",   "mirror", "cache",   "cache-pool",
                                             "thin-pool", "thin",   "snapshot"};

}  // namespace

ESegmentType SegmentTypeFromString(const std::string& text) {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kSegmentTypeTexts)); ++i) {
        if (text == kSegmentTypeTexts[i]) return static_cast<ESegmentType>(i);
    }
    throw exc::runtime_exc_t("Unexpected mapping type: [%1].", text);
}

std::string SegmentTypeToString(ESegmentType type) {
    const auto value = static_cast<int32_t>(type);
    if (value >= 0 && value < static_cast<int32_t>(std::size(kSegmentTypeTexts)))
        return kSegmentTypeTexts[value];
    return FormatMessage("unknown %1", value);
}

uint64_t SectorsToBytes(int64_t sectors, const std::string& key) {
    if (sectors < 0 || static_cast<uint64_t>(sectors) > UINT64_MAX / 512)
        throw exc::runtime_exc_t("Value of [%1] is out of range: [%2].", key, sectors);
    return static_cast<uint64_t>(sectors) * 512;
}

CSegmentMeta::CSegmentMeta(config::CDmConfigNode::ptr_t node) : m_node(std::move(node)) {}

CSegmentMeta CSegmentMeta::CreateLinear(const std::string& pvName, uint64_t firstPhysicalExtent,
                                        uint64_t firstLogicalExtent, uint64_t extentCount) {
    try {
        auto node = boost::make_shared<config::CDmConfigNode>();
        node->SetName("segment");
        config::SetInt(*node, "start_extent", firstLogicalExtent);
        config::SetInt(*node, "extent_count", extentCount);
        config::SetString(*node, "type", SegmentTypeToString(ESegmentType::Striped));
        config::SetInt(*node, "stripe_count", 1);
        config::SetValuePairs(*node, "stripes", {{pvName, firstPhysicalExtent}});
        return CSegmentMeta(node);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create linear segment metadata.", e);
    }
}

void CSegmentMeta::AddTo(config::CDmConfigNode& logicalVolume) const {
    logicalVolume.AddChild(*m_node);
}

uint64_t CSegmentMeta::GetStartExtent() const {
    try {
        return static_cast<uint64_t>(config::GetInt(*m_node, "start_extent"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve logical volume segment offset.", e);
    }
}

uint64_t CSegmentMeta::GetExtentCount() const {
    try {
        return static_cast<uint64_t>(config::GetInt(*m_node, "extent_count"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve logical volume segment extents count.", e);
    }
}

uint64_t CSegmentMeta::GetStripeSize() const {
    return SectorsToBytes(config::GetInt(*m_node, "stripe_size"), "stripe_size");
}

ESegmentType CSegmentMeta::GetType() const {
    try {
        return SegmentTypeFromString(GetString(*m_node, "type"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve logical volume mapping type.", e);
    }
}

void CSegmentMeta::EnumDependencies(std::vector<SVolumeExtent>& dependencies) const {
    try {
        const ESegmentType type = GetType();
        switch (type) {
            case ESegmentType::Striped: {
                for (const SVolumeExtent& pair : config::GetValuePairs(*m_node, "stripes"))
                    dependencies.push_back(pair);
                break;
            }
            case ESegmentType::Mirror: {
                dependencies.push_back({GetString(*m_node, "mirror_log"), 0});
                for (const SVolumeExtent& pair : config::GetValuePairs(*m_node, "mirrors"))
                    dependencies.push_back(pair);
                break;
            }
            case ESegmentType::Cache:
                dependencies.push_back({GetString(*m_node, "origin"), 0});
                dependencies.push_back({GetString(*m_node, "cache_pool"), 0});
                break;
            case ESegmentType::CachePool:
                dependencies.push_back({GetString(*m_node, "data"), 0});
                dependencies.push_back({GetString(*m_node, "metadata"), 0});
                break;
            case ESegmentType::Snapshot:
                try {
                    logging::dsk_section.Message("EnumDependencyGroupsForSnapshot");
                    const std::string cowStore = GetString(*m_node, "cow_store");
                    dependencies.push_back({cowStore, 0});
                    logging::dsk_section.Message(FormatMessage("cow_store: %1", cowStore));
                } catch (const std::exception& e) {
                    exc::RethrowWithTrace("Failed to retrieve dependencies for snapshot.", e);
                }
                break;
            default:
                throw exc::runtime_exc_t("Unexpected segment type [%1].", SegmentTypeToString(type));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve segment dependencies.", e);
    }
}

void CSegmentMeta::EnumDependencyGroupsForThinPool(SVolumeExtent& metadata, SVolumeExtent& pool) const {
    try {
        logging::dsk_section.Message("EnumDependencyGroupsForThinPool");
        metadata = {GetString(*m_node, "metadata"), 0};
        logging::dsk_section.Message(FormatMessage("metadata: %1", metadata.name));
        pool = {GetString(*m_node, "pool"), 0};
        logging::dsk_section.Message(FormatMessage("pool: %1", pool.name));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve dependencies for thin pool.", e);
    }
}

}  // namespace disklib::lin::lvm
