#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/params/ctk_params.h"
#include "disk/ctk/params/file_params.h"

namespace disklib::ctk::spec {

// The CTP files of one VHD or VHDX file of a disk (element "vhdFileCtkParams").
class CVhdFileCtkParams : public ICtkParams {
public:
    using ctp_files_t = std::vector<boost::shared_ptr<CFileCtkParams>>;

    CVhdFileCtkParams(bool changed, const std::string& vhdName, const std::string& vhdPath,
                      const ctp_files_t& ctpFiles)
        : m_changed(changed), m_vhdName(vhdName), m_vhdPath(vhdPath), m_ctpFiles(ctpFiles) {}

    bool IsChanged() const { return m_changed; }
    const std::string& GetVhdName() const { return m_vhdName; }
    const std::string& GetVhdPath() const { return m_vhdPath; }
    // After Load never empty: an element without "ctpInfo" gives one empty entry, which readers must
    // skip.
    ctp_files_t GetCtpFiles() const { return m_ctpFiles; }
    boost::shared_ptr<CFileCtkParams> GetFirstCtpFile() const;

    static boost::shared_ptr<CVhdFileCtkParams> Load(const xmlpp::CXmlNode& node);
    // Empty entries write nothing.
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    bool m_changed;
    std::string m_vhdName;
    std::string m_vhdPath;
    ctp_files_t m_ctpFiles;
};

// Per VHD file of a Hyper-V disk, its CTP files, plus the names whose tracking is off (element
// "hvDiskCtkParams").
class CHvDiskCtkParams : public ICtkParams {
public:
    using vhd_files_t = std::vector<boost::shared_ptr<CVhdFileCtkParams>>;

    CHvDiskCtkParams(const vhd_files_t& vhdFiles, const std::vector<std::string>& disabledNames)
        : m_vhdFiles(vhdFiles), m_disabledNames(disabledNames) {}

    bool IsEmpty() const { return m_vhdFiles.empty(); }
    const vhd_files_t& GetVhdFiles() const { return m_vhdFiles; }
    const std::vector<std::string>& GetDisabledNames() const { return m_disabledNames; }
    // A disabled name, letter case ignored.
    bool ContainsName(const std::string& name) const;
    // By path first (without a leading "\\?\", letter case ignored), then by name (letter case
    // ignored); empty when neither matches.
    boost::shared_ptr<CVhdFileCtkParams> FindVhdFileParams(const std::string& name,
                                                           const std::string& path) const;

    static boost::shared_ptr<CHvDiskCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    vhd_files_t m_vhdFiles;
    std::vector<std::string> m_disabledNames;
};

// The resilient change tracking identifier of the previous backup for one disk path (element
// "CHvRctParams").
class CHvRctParams : public ICtkParams {
public:
    // The identifier that stands for none.
    static const std::wstring kUnsetRctId;

    CHvRctParams(const std::wstring& diskPath, const std::wstring& rctId)
        : m_diskPath(diskPath), m_rctId(rctId) {}

    const std::wstring& GetDiskPath() const { return m_diskPath; }
    const std::wstring& GetRctId() const { return m_rctId; }
    bool IsRctIdSet() const { return !IsRctIdUnset(); }
    bool IsRctIdUnset() const { return m_rctId == kUnsetRctId; }

    static boost::shared_ptr<CHvRctParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::wstring m_diskPath;
    std::wstring m_rctId;
};

// The key of a cached change matrix (element "CHvCtkCacheParams").
class CHvCtkCacheParams : public ICtkParams {
public:
    CHvCtkCacheParams(bool incremental, const std::string& matrixId)
        : m_incremental(incremental), m_matrixId(matrixId) {}

    bool IsIncremental() const { return m_incremental; }
    bool IsNonIncremental() const { return !m_incremental; }
    const std::string& GetMatrixId() const { return m_matrixId; }

    static boost::shared_ptr<CHvCtkCacheParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    bool m_incremental;
    std::string m_matrixId;
};

// The specification as ours, or an empty one when there is none or it is of another class.
ctk_spec_t::ptr_t CtkSpecOrEmpty(const io::ctk::ICtkSpec::ptr_t& spec);

// Whether a Hyper-V disk (VHD or VHDX) tracks in full mode, its marks then standing for the blocks that
// hold data: by the HV disk parameters (none listed), else RCT (no id), else the cache (not
// incremental), else, with a message that no specification was given, always.
bool IsFullHvDiskTracking(const ctk_spec_t& spec);

}  // namespace disklib::ctk::spec
