#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "disk/ctk/params/ctk_params.h"

namespace disklib::ctk::spec {

// One CTP change-tracking file with the generation and changes index current at the previous
// backup (element "orselCtp", or "ctpInfo" inside a VHD file's parameters).
class CFileCtkParams : public ICtkParams {
public:
    CFileCtkParams(const std::string& file, const std::string& prevAutoRecoveryFile,
                   const std::string& currAutoRecoveryFile, uint64_t blockSize,
                   const std::string& generationId, uint16_t currentChangesIndex, bool useOrselVolumeCt);

    const std::string& GetFile() const { return m_file; }
    const std::string& GetPrevAutoRecoveryFile() const { return m_prevAutoRecoveryFile; }
    const std::string& GetCurrAutoRecoveryFile() const { return m_currAutoRecoveryFile; }
    const std::string& GetGenerationId() const { return m_generationId; }
    uint64_t GetBlockSize() const { return m_blockSize; }
    uint16_t GetCurrentChangesIndex() const { return m_currentChangesIndex; }
    bool UseOrselVolumeCt() const { return m_useOrselVolumeCt; }

    // "blockSize" is a signed 32-bit number widened with its sign; "currentChangesIndex" keeps its
    // low 16 bits.
    static boost::shared_ptr<CFileCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_file;
    std::string m_prevAutoRecoveryFile;
    std::string m_currAutoRecoveryFile;
    std::string m_generationId;
    uint64_t m_blockSize;
    uint16_t m_currentChangesIndex;
    bool m_useOrselVolumeCt;
};

// One CTP file per volume device name (element "winVolumeCtkParams"). Loads, but has no saved form
// inside a specification.
class CWinVolumeCtkParams : public ICtkParams {
public:
    using volumes_t = std::map<std::string, boost::shared_ptr<CFileCtkParams>>;

    explicit CWinVolumeCtkParams(bool fsBitmapTrackingDisabled)
        : m_fsBitmapTrackingDisabled(fsBitmapTrackingDisabled) {}

    bool IsFsBitmapTrackingDisabled() const { return m_fsBitmapTrackingDisabled; }
    // Exact name, letter case significant; empty when absent.
    boost::shared_ptr<CFileCtkParams> FindVolumeParams(const std::string& deviceName) const;
    volumes_t::const_iterator begin() const { return m_volumes.begin(); }
    volumes_t::const_iterator end() const { return m_volumes.end(); }
    bool IsEmpty() const { return m_volumes.empty(); }
    bool NoneUsesOrselVolumeCt() const;
    bool AllUseOrselVolumeCt() const;
    bool IsOrselVolumeCtMixed() const { return !NoneUsesOrselVolumeCt() && !AllUseOrselVolumeCt(); }

    static boost::shared_ptr<CWinVolumeCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    volumes_t m_volumes;
    bool m_fsBitmapTrackingDisabled;
};

}  // namespace disklib::ctk::spec
