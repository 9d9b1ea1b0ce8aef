#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/ctk/params/ctk_params.h"

namespace disklib::ctk::spec {

// A changed-block query against the VI web service for one disk of one snapshot (element "params",
// also read as "viSoapCtk").
class CViDiskCtkParams : public ICtkParams {
public:
    CViDiskCtkParams() = default;
    CViDiskCtkParams(const std::string& viConn, const std::string& vmRef, const std::string& snapshotRef,
                     int32_t diskKey, const std::string& changeId);

    const std::string& GetViConn() const { return m_viConn; }
    const std::string& GetVmRef() const { return m_vmRef; }
    const std::string& GetSnapshotRef() const { return m_snapshotRef; }
    int32_t GetDiskKey() const { return m_diskKey; }
    const std::string& GetChangeId() const { return m_changeId; }
    // The change id "*" (exactly) asks for every allocated area.
    bool IsChangeIdAll() const { return m_changeId == "*"; }
    std::string Describe() const;

    static boost::shared_ptr<CViDiskCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_viConn;
    std::string m_vmRef;
    int32_t m_diskKey = 0;
    std::string m_snapshotRef;
    std::string m_changeId;
};

// A file of changed extents already fetched (element "viCtkDump").
class CViCtkDumpParams : public ICtkParams {
public:
    CViCtkDumpParams(const std::string& path, bool sparse) : m_path(path), m_sparse(sparse) {}

    const std::string& GetPath() const { return m_path; }
    bool IsSparse() const { return m_sparse; }

    static boost::shared_ptr<CViCtkDumpParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_path;
    bool m_sparse;
};

// A query of the allocated areas through the hypervisor's disk library (element
// "vddkAllocCtkParams"). Loads, but has no saved form.
class CVddkAllocCtkParams : public ICtkParams {
public:
    CVddkAllocCtkParams(uint64_t startSector, uint64_t numSectors, uint64_t chunkSize)
        : m_startSector(startSector), m_numSectors(numSectors), m_chunkSize(chunkSize) {}

    uint64_t GetStartSector() const { return m_startSector; }
    uint64_t GetNumSectors() const { return m_numSectors; }
    uint64_t GetChunkSize() const { return m_chunkSize; }

    static boost::shared_ptr<CVddkAllocCtkParams> Load(const xmlpp::CXmlNode& node);
    // Always fails: "CVddkAllocCtkParams::Save not implemented".
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    uint64_t m_startSector;
    uint64_t m_numSectors;
    uint64_t m_chunkSize;
};

}  // namespace disklib::ctk::spec
