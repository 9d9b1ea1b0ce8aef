/*
 * Holds the shared state of the file-system library in one process-wide object. The constructor
 * fills the registry that turns a scheme prefix into a factory. StartEnumeration puts an
 * enumerator into a table under its id, later calls find it there and drive it batch by batch, and
 * it leaves the table at its end, on removal or when its sizes are added up. Methods copy a shared
 * pointer under the lock and work on it afterwards, so slow walks do not hold up other callers and
 * an object removed meanwhile lives until its last user is done.
 */
#include "fs/context/fs_lib_context.h"

#include <boost/make_shared.hpp>
#include <functional>

#include "core/exc/runtime_exc.h"
#include "core/util/singleton_manager.h"
#include "fs/context/flrfs_operations.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/hostfs/mount_hostfs_operations.h"
#include "fs/lindir/entry_info.h"
#include "fs/memfs/memfs_operations.h"
#include "fs/memfs/memfs_path.h"
#include "xml/xml_document.h"

namespace fslib {

namespace {

// The entries one batch of an enumeration carries.
constexpr size_t kEnumerationBatch = 1000;

// A memfs object with the logging switch the parameters give for it.
class CMemFsOperationsFactory : public IFsOperationsFactory {
public:
    fs_operations_ptr_t Create(const SFsOperationsParams& params) override {
        return boost::make_shared<memfs::memfs_operations_t>(params);
    }
};

}  // namespace

// Hashes the text form, so equal GUIDs must print the same text or a look-up would miss them.
size_t CFsLibContext::SGuidHash::operator()(const guid::guid_t& id) const {
    return std::hash<std::string>()(id.ToString());
}

fs_operations_ptr_t CUnsupportedFsOperationsFactory::Create(const SFsOperationsParams& /*params*/) {
    throw exc::runtime_exc_t("%1 operations no longer supported", m_name);
}

CFsLibContext* CFsLibContext::Instance() {
    return util::CSingletonManager::GetSingleton<CFsLibContext>().get();
}

CFsLibContext::CFsLibContext() : m_flrContext(boost::make_shared<CFLRContext>()) {
    m_guidObjects.max_load_factor(1.0f);
    using host_factory_t = CDefaultFsOperationsFactory<hostfs::hostfs_operations_t>;
    RegisterFsOperationsFactory("", boost::make_shared<host_factory_t>());
    RegisterFsOperationsFactory("HostFS://", boost::make_shared<host_factory_t>());
    RegisterFsOperationsFactory(flrfs_operations_t::GetScheme(),
                                boost::make_shared<CDefaultFsOperationsFactory<flrfs_operations_t>>());
    RegisterFsOperationsFactory(memfs::GetMemFsPrefix(), boost::make_shared<CMemFsOperationsFactory>());
    RegisterFsOperationsFactory("nfs://", boost::make_shared<nfs::CNfsFsOperationsFactory>());
    // The retired schemes are registered so that a look-up finds them and Create fails with a
    // clear text, such as "TapeFS operations no longer supported", where an unknown prefix gives
    // an empty pointer.
    RegisterFsOperationsFactory("TapeFs://", boost::make_shared<CUnsupportedFsOperationsFactory>("TapeFS"));
    RegisterFsOperationsFactory("tdatafs://", boost::make_shared<CUnsupportedFsOperationsFactory>("tdataFS"));
    RegisterFsOperationsFactory("blobfs://", boost::make_shared<CUnsupportedFsOperationsFactory>("blobFS"));
}

CFsLibContext::~CFsLibContext() = default;

void CFsLibContext::RegisterFsOperationsFactory(const std::string& prefix,
                                                const fs_operations_factory_ptr_t& factory) {
    // Locals are destroyed in reverse order, so previous has to be declared before lock. The swap
    // puts the new factory into the table and leaves the old one, or nothing for a new prefix, in
    // previous, which is released once the mutex is free.
    fs_operations_factory_ptr_t previous = factory;  // the replaced one goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(m_registryMutex);
    m_factories[prefix].swap(previous);
}

fs_operations_factory_ptr_t CFsLibContext::GetFsOperationsFactory(const std::string& prefix) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_registryMutex);
    const auto it = m_factories.find(prefix);
    return it == m_factories.end() ? fs_operations_factory_ptr_t() : it->second;
}

void CFsLibContext::RegisterSchemeHandler(const std::string& prefix, const fs_scheme_handler_ptr_t& handler) {
    fs_scheme_handler_ptr_t previous = handler;  // the replaced one goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(m_registryMutex);
    // An empty handler may be stored: CallSchemeHandler then does nothing, as for a prefix without
    // one.
    m_handlers[prefix].swap(previous);
}

void CFsLibContext::CallSchemeHandler(const std::string& prefix, uint64_t value, bool flag) {
    fs_scheme_handler_ptr_t handler;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_registryMutex);
        const auto it = m_handlers.find(prefix);
        if (it != m_handlers.end()) handler = it->second;
    }
    // Called without the lock, which a handler may need (to register, say).
    if (handler) handler->Handle(value, flag);
}

// A shared_ptr<void> keeps the deleter it was made with but loses the type, so whoever reads the
// object back must cast to the type that was stored. An empty pointer stored here reads back like
// an unknown id.
void CFsLibContext::SetGuidObject(const guid::guid_t& id, const boost::shared_ptr<void>& object) {
    boost::shared_ptr<void> previous = object;  // the replaced one goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(m_guidMutex);
    m_guidObjects[id].swap(previous);
}

boost::shared_ptr<void> CFsLibContext::GetGuidObject(const guid::guid_t& id) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_guidMutex);
    const auto it = m_guidObjects.find(id);
    return it == m_guidObjects.end() ? boost::shared_ptr<void>() : it->second;
}

void CFsLibContext::RemoveGuidObject(const guid::guid_t& id) {
    boost::shared_ptr<void> removed;  // goes after the lock: it may be the object's last reference
    const std::lock_guard<synch::stack_mutex_t> lock(m_guidMutex);
    const auto it = m_guidObjects.find(id);
    if (it == m_guidObjects.end()) return;
    // Swapped out before the erase, which could otherwise destroy the object while the lock is
    // held.
    removed.swap(it->second);
    m_guidObjects.erase(it);
}

std::string CFsLibContext::StartEnumeration(const std::string& root, const std::string& include,
                                            const std::string& exclude, bool filterDirectories,
                                            std::string& xml) {
    const auto enumerator = boost::make_shared<lindir::lin_dir_enum>();
    // The walk's start runs without the lock.
    const std::string id = enumerator->StartEnumeration(root, include, exclude, filterDirectories, xml);
    // Reached only after the start succeeded, so a start that throws leaves nothing in the table.
    const std::lock_guard<synch::stack_mutex_t> lock(m_enumMutex);
    m_enumerations[id] = enumerator;
    return id;
}

std::string CFsLibContext::StartEnumeration(const std::string& path, const std::string& include,
                                            const std::string& exclude, uint8_t aclMode, uint8_t fsType,
                                            std::string& xml) {
    const auto enumerator = boost::make_shared<lindir::lin_dir_enum>();
    // The table does not record which overload made an entry. Ids from here are meant for
    // RunEnumerationCommand, which uses ListNext; ids of the walk above are for
    // GetNextEnumeratedFiles, which uses EnumerateNext.
    const std::string id = enumerator->StartListing(path, include, exclude, aclMode, fsType, xml);
    const std::lock_guard<synch::stack_mutex_t> lock(m_enumMutex);
    m_enumerations[id] = enumerator;
    return id;
}

boost::shared_ptr<lindir::lin_dir_enum> CFsLibContext::FindEnumeration(const std::string& id) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_enumMutex);
    const auto it = m_enumerations.find(id);
    return it == m_enumerations.end() ? boost::shared_ptr<lindir::lin_dir_enum>() : it->second;
}

// Find and erase share one lock, so of two callers with the same id one gets the enumerator and
// the other an empty pointer.
boost::shared_ptr<lindir::lin_dir_enum> CFsLibContext::TakeEnumeration(const std::string& id) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_enumMutex);
    const auto it = m_enumerations.find(id);
    if (it == m_enumerations.end()) return {};
    auto enumerator = it->second;
    m_enumerations.erase(it);
    return enumerator;
}

bool CFsLibContext::RunEnumerationCommand(const std::string& id, std::string& xml) {
    const auto enumerator = FindEnumeration(id);
    if (!enumerator) return false;
    const bool more = enumerator->ListNext(xml);
    if (!more) RemoveEnumeration(id);
    return more;
}

void CFsLibContext::RemoveEnumeration(const std::string& id) {
    // The enumeration goes after the lock.
    const boost::shared_ptr<lindir::lin_dir_enum> removed = TakeEnumeration(id);
}

bool CFsLibContext::GetNextEnumeratedFiles(const std::string& id, std::string& xml) {
    const auto enumerator = FindEnumeration(id);
    if (!enumerator) return false;
    bool more = false;
    // The last batch comes together with a false result, so a caller that stops at false without
    // reading xml loses it. With 2500 entries the calls carry 1000, 1000 and 500, the third
    // returning false.
    xml = GetNextEnumeratedFilesRecursive(enumerator, more);
    if (!more) RemoveEnumeration(id);
    return more;
}

std::string CFsLibContext::GetNextEnumeratedFilesRecursive(
    const boost::shared_ptr<lindir::lin_dir_enum>& enumerator, bool& more) {
    const xmlpp::CXmlDocument document;
    const xmlpp::CXmlNode lists = lindir::CreateListsElement(document);
    size_t count = 0;
    more = enumerator->EnumerateNext([&](const lindir::SEntryInfo& entry) {
        entry.Serialize(lists.AddChildElement("list"));
        // The entry is added before the count is tested, so the 1000th one is still in the batch
        // and its false stops the walk.
        return ++count < kEnumerationBatch;
    });
    return document.ToString(false);
}

uint64_t CFsLibContext::CalcDirSizeFromEnumeratedFiles(const std::string& id) {
    // Taken out before the walk, so the id is gone even if the walk throws, and a later call
    // cannot pick up the enumerator half-way.
    const auto enumerator = TakeEnumeration(id);
    return enumerator ? CalcDirSizeFromEnumeratedFiles(enumerator) : 0;
}

uint64_t CFsLibContext::CalcDirSizeFromEnumeratedFiles(
    const boost::shared_ptr<lindir::lin_dir_enum>& enumerator) {
    uint64_t total = 0;
    while (enumerator->EnumerateNext([&](const lindir::SEntryInfo& entry) {
        // Sizes of zero or less are left out, so a negative one cannot wrap to a huge number in
        // the cast.
        if (!entry.isDirectory && !entry.isLink && entry.size > 0) total += static_cast<uint64_t>(entry.size);
        return true;
    })) {
    }
    return total;
}

std::string CFsLibContext::GetPathInfo(const std::string& path, uint8_t aclMode, uint8_t fsType) {
    return lindir::lin_dir_enum::GetPathInfo(path, aclMode, fsType);
}

}  // namespace fslib
