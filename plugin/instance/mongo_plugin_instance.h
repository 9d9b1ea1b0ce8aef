#pragma once

#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// The object behind the host's hplg handle. It keeps the host's two file-enumeration callback
// records (pointers to the host's own records, which must outlive their use); the registries of
// connections and oplog queues join it with those classes.
//
// No lock: the host does not overlap calls on one instance.
class CMongoPluginInstance {
public:
    CMongoPluginInstance() = default;
    CMongoPluginInstance(const CMongoPluginInstance&) = delete;
    CMongoPluginInstance& operator=(const CMongoPluginInstance&) = delete;

    void SetAddFileEnumCallback(const ZuFileEnumCallback* callback) { m_addCallback = callback; }
    void SetRemoveFileEnumCallback(const ZuFileEnumCallback* callback) { m_removeCallback = callback; }
    const ZuFileEnumCallback* GetAddFileEnumCallback() const { return m_addCallback; }
    const ZuFileEnumCallback* GetRemoveFileEnumCallback() const { return m_removeCallback; }

    // The host's handle is the instance's address.
    ZuPluginHandle ToHandle() { return reinterpret_cast<ZuPluginHandle>(this); }
    static CMongoPluginInstance* FromHandle(ZuPluginHandle hplg) {
        return reinterpret_cast<CMongoPluginInstance*>(hplg);
    }

private:
    const ZuFileEnumCallback* m_addCallback = nullptr;
    const ZuFileEnumCallback* m_removeCallback = nullptr;
};

}  // namespace mongo
