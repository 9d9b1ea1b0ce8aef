#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "core/guid/guid.h"
#include "core/text/no_case.h"
#include "fs/context/async_size_calculator.h"
#include "fs/flr/flr_context.h"
#include "fs/lindir/lin_dir_enum.h"
#include "fs/ops/fs_operations_factory.h"
#include "threads/synch/stack_lock.h"

namespace fslib {

// Something that wants to hear of a scheme through CallSchemeHandler; nothing in the library sets one.
class IFsSchemeHandler {
public:
    virtual ~IFsSchemeHandler() = default;
    virtual void Handle(uint64_t value, bool flag) = 0;
};
using fs_scheme_handler_ptr_t = boost::shared_ptr<IFsSchemeHandler>;

// The process-wide state of the file-system library: the background size calculations, the running
// directory enumerations, the registry of operations factories by scheme prefix (letter case
// ignored) and a table of shared objects by GUID.
//
// The back-ends of this library (host, FLR, in-memory, NFS mounts and the retired schemes) are
// registered at construction. Back-ends built above it (the appliance back-ends, for one) register
// their factories themselves when their component starts.
//
// Any thread. Three independent locks: m_registryMutex for the two registries, m_enumMutex for the
// enumeration table, m_guidMutex for the GUID table. Handlers are called, and enumerators started and
// driven, outside the locks on shared pointers taken under them; what a table lets go goes after.
class CFsLibContext {
public:
    // The context of the process through the singleton manager, made on first use.
    static CFsLibContext* Instance();

    CFsLibContext();
    ~CFsLibContext();
    CFsLibContext(const CFsLibContext&) = delete;
    CFsLibContext& operator=(const CFsLibContext&) = delete;

    // Inserts, or replaces the factory of a prefix equal to it ignoring letter case.
    void RegisterFsOperationsFactory(const std::string& prefix, const fs_operations_factory_ptr_t& factory);
    // Empty when none is registered for the prefix.
    fs_operations_factory_ptr_t GetFsOperationsFactory(const std::string& prefix) const;
    void RegisterSchemeHandler(const std::string& prefix, const fs_scheme_handler_ptr_t& handler);
    // Nothing happens when no handler is registered for the prefix.
    void CallSchemeHandler(const std::string& prefix, uint64_t value, bool flag);

    void SetGuidObject(const guid::guid_t& id, const boost::shared_ptr<void>& object);
    boost::shared_ptr<void> GetGuidObject(const guid::guid_t& id) const;
    void RemoveGuidObject(const guid::guid_t& id);

    CAsyncSizeCalculator& GetAsyncSizeCalculator() { return m_sizeCalculator; }
    boost::shared_ptr<CFLRContext> GetFLRContext() const { return m_flrContext; }

    // A walk of the tree below root; xml receives the root's record. Returns the enumeration's id.
    std::string StartEnumeration(const std::string& root, const std::string& include,
                                 const std::string& exclude, bool filterDirectories, std::string& xml);
    // A listing of one directory in pages; xml receives its first answer. Returns the id.
    std::string StartEnumeration(const std::string& path, const std::string& include,
                                 const std::string& exclude, uint8_t aclMode, uint8_t fsType,
                                 std::string& xml);
    // The next page of a listing into xml; false (and the enumeration forgotten) at its end, false
    // for an unknown id.
    bool RunEnumerationCommand(const std::string& id, std::string& xml);
    void RemoveEnumeration(const std::string& id);
    // The next batch of up to 1000 entries as "lists"/"list" XML into xml; whether more remain. The
    // enumeration is forgotten after its last batch; an unknown id returns false, xml untouched.
    bool GetNextEnumeratedFiles(const std::string& id, std::string& xml);
    static std::string GetNextEnumeratedFilesRecursive(
        const boost::shared_ptr<lindir::lin_dir_enum>& enumerator, bool& more);
    // The bytes of every remaining entry that is neither a directory nor a link; the enumeration is
    // forgotten. An unknown id gives 0.
    uint64_t CalcDirSizeFromEnumeratedFiles(const std::string& id);
    static uint64_t CalcDirSizeFromEnumeratedFiles(const boost::shared_ptr<lindir::lin_dir_enum>& enumerator);
    static std::string GetPathInfo(const std::string& path, uint8_t aclMode, uint8_t fsType);

private:
    struct SGuidHash {
        size_t operator()(const guid::guid_t& id) const;
    };
    boost::shared_ptr<lindir::lin_dir_enum> FindEnumeration(const std::string& id) const;
    // Takes the enumeration out of the table; empty when unknown.
    boost::shared_ptr<lindir::lin_dir_enum> TakeEnumeration(const std::string& id);

    CAsyncSizeCalculator m_sizeCalculator;
    // The three locks are held over a look-up or a change of their table only: the objects they hold
    // are called, and replaced or removed ones let go, after them.
    mutable synch::stack_mutex_t m_enumMutex{"file system context's enumerations"};
    std::map<std::string, boost::shared_ptr<lindir::lin_dir_enum>> m_enumerations;  // guarded by m_enumMutex
    const boost::shared_ptr<CFLRContext> m_flrContext;
    mutable synch::stack_mutex_t m_registryMutex{"file system context's registry"};
    std::map<std::string, fs_operations_factory_ptr_t, util::SNoCaseLess>
        m_factories;  // guarded by m_registryMutex
    std::map<std::string, fs_scheme_handler_ptr_t, util::SNoCaseLess>
        m_handlers;  // guarded by m_registryMutex
    mutable synch::stack_mutex_t m_guidMutex{"file system context's objects"};
    std::unordered_map<guid::guid_t, boost::shared_ptr<void>, SGuidHash>
        m_guidObjects;  // guarded by m_guidMutex
};

// Makes nothing: the file system of the scheme was retired. "<name> operations no longer supported".
class CUnsupportedFsOperationsFactory : public IFsOperationsFactory {
public:
    explicit CUnsupportedFsOperationsFactory(const std::string& name) : m_name(name) {}
    fs_operations_ptr_t Create(const SFsOperationsParams& params) override;

private:
    std::string m_name;
};

}  // namespace fslib
