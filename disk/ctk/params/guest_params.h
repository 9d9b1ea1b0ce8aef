#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/guid/guid.h"
#include "disk/ctk/params/ctk_params.h"

namespace disklib::ctk::spec {

// Changes of an object seen through a mount session, between two generations (element
// "mountedDeviceCtkParams").
class CMountedDeviceCtkParams : public ICtkParams {
public:
    CMountedDeviceCtkParams(const guid::guid_t& mountSessionId, const std::string& objectPath,
                            int32_t generationFrom, int32_t generationTo)
        : m_mountSessionId(mountSessionId),
          m_objectPath(objectPath),
          m_generationFrom(generationFrom),
          m_generationTo(generationTo) {}

    const guid::guid_t& GetMountSessionId() const { return m_mountSessionId; }
    const std::string& GetObjectPath() const { return m_objectPath; }
    int32_t GetGenerationFrom() const { return m_generationFrom; }
    int32_t GetGenerationTo() const { return m_generationTo; }

    static boost::shared_ptr<CMountedDeviceCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    guid::guid_t m_mountSessionId;
    std::string m_objectPath;
    int32_t m_generationFrom;
    int32_t m_generationTo;
};

// A dump file of changes made inside the guest (element "nativeGuestCtkParams").
class CNativeGuestCtkParams : public ICtkParams {
public:
    explicit CNativeGuestCtkParams(const std::string& dumpPath) : m_dumpPath(dumpPath) {}

    const std::string& GetDumpPath() const { return m_dumpPath; }

    static boost::shared_ptr<CNativeGuestCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_dumpPath;
};

// Changes between two EBS snapshots (child "ctk" of "ebsCtkParams").
class CEbsCtkChangeParams : public ICtkParams {
public:
    CEbsCtkChangeParams(const std::string& previousSnapshotId, const std::string& currentSnapshotId)
        : m_previousSnapshotId(previousSnapshotId), m_currentSnapshotId(currentSnapshotId) {}

    const std::string& GetPreviousSnapshotId() const { return m_previousSnapshotId; }
    const std::string& GetCurrentSnapshotId() const { return m_currentSnapshotId; }
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_previousSnapshotId;
    std::string m_currentSnapshotId;
};

// The allocated blocks of one EBS snapshot (child "sparse" of "ebsCtkParams").
class CEbsCtkSparseParams : public ICtkParams {
public:
    explicit CEbsCtkSparseParams(const std::string& currentSnapshotId)
        : m_currentSnapshotId(currentSnapshotId) {}

    const std::string& GetCurrentSnapshotId() const { return m_currentSnapshotId; }
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    std::string m_currentSnapshotId;
};

// EBS snapshot changes (kind 0) or the blocks of one snapshot (kind 1) (element "ebsCtkParams").
class CEbsCtkParams : public ICtkParams {
public:
    static constexpr int32_t kChanges = 0;
    static constexpr int32_t kSparse = 1;

    CEbsCtkParams(const ICtkParams::ptr_t& params, int32_t kind) : m_kind(kind), m_params(params) {}

    int32_t GetKind() const { return m_kind; }
    // Fail with "EBS ctk param type mismatch" when the inner parameters are of the other kind.
    boost::shared_ptr<CEbsCtkChangeParams> GetChangeParams() const;
    boost::shared_ptr<CEbsCtkSparseParams> GetSparseParams() const;

    static boost::shared_ptr<CEbsCtkParams> Load(const xmlpp::CXmlNode& node);
    void Save(const xmlpp::CXmlNode& node) const override;

private:
    int32_t m_kind;
    ICtkParams::ptr_t m_params;
};

}  // namespace disklib::ctk::spec
