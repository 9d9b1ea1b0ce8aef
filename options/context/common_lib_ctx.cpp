#include "options/context/common_lib_ctx.h"

#include <boost/make_shared.hpp>
#include <cstdio>

#include "core/exc/runtime_exc.h"
#include "crypto/runtime_key_store.h"
#include "io/blocks/rehydration_errors.h"
#include "io/devices/io_dev_pool.h"
#include "io/message/message_deserialization_context.h"
#include "io/output/cout_multiplexor.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"
#include "os/system/memory_info.h"
#include "posix/files_access_check.h"

namespace {

// Creation of the process context and every copy of its holder.
std::recursive_mutex g_instanceLock;
// The context whose policy the file code of the lower layers runs; set while Instance's context lives.
std::atomic<CCommonLibCtx*> g_installedContext{nullptr};

void CheckThroughInstalledContext(const util::str_t& path) {
    if (CCommonLibCtx* context = g_installedContext.load()) context->CheckFilesAccess(path);
}

void ClearWithOwnClear(io::CCoutMultiplexor& multiplexor) {
    multiplexor.Clear();
}

std::atomic<CCommonLibCtx::multiplexor_clear_t> g_multiplexorClear{&ClearWithOwnClear};

// Error frames (logging::OutputError) reach the controlling process through the multiplexor of the
// context while it lives; before and after, the log layer writes them to standard error. A frame
// that races the context's end goes there too rather than being lost.
void WriteErrorFrameThroughInstalledContext(const std::string& text) {
    if (CCommonLibCtx* context = g_installedContext.load()) {
        context->GetCoutMultiplexor()->WriteError(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool IgnoreRehydrationErrorsOfInstalledContext() {
    const CCommonLibCtx* context = g_installedContext.load();
    return context != nullptr && context->GetIgnoreRehydrationErrors();
}

}  // namespace

boost::shared_ptr<CCommonLibCtx> CCommonLibCtx::Instance() {
    std::lock_guard<std::recursive_mutex> lock(g_instanceLock);
    static const boost::shared_ptr<CCommonLibCtx> holder = [] {
        auto context = boost::make_shared<CCommonLibCtx>();
        g_installedContext.store(context.get());
        security::SetFilesAccessCheck(&CheckThroughInstalledContext);
        meminfo::InstallBufferPoolMemoryProbe();
        io::block::SetIgnoreRehydrationErrorsSource(&IgnoreRehydrationErrorsOfInstalledContext);
        logging::SetOutputErrorSink(&WriteErrorFrameThroughInstalledContext);
        return context;
    }();
    return holder;
}

CCommonLibCtx::multiplexor_clear_t CCommonLibCtx::SetMultiplexorClear(multiplexor_clear_t clear) {
    return g_multiplexorClear.exchange(clear != nullptr ? clear : &ClearWithOwnClear);
}

CCommonLibCtx::CCommonLibCtx()
    : m_coutMultiplexor(boost::make_shared<io::CCoutMultiplexor>()),
      m_keyStore(boost::make_shared<crypto::CRuntimeKeyStore>()),
      m_deserializationContext(boost::make_shared<io::message::CMessageDeserializationContext>()),
      m_filesAccessPermissions(boost::make_shared<security::CUnrestrictedFilesAccessPermissions>()) {
    // The default pool has no device source and no options; whoever asks for pool 0 shares it.
    m_defaultPool = boost::make_shared<io::io_dev_pool_t>(nullptr, cnt::CFlags());
    m_pools[0] = m_defaultPool;
}

CCommonLibCtx::~CCommonLibCtx() {
    CCommonLibCtx* self = this;
    if (g_installedContext.compare_exchange_strong(self, nullptr)) {
        security::SetFilesAccessCheck(nullptr);
        io::block::SetIgnoreRehydrationErrorsSource(nullptr);
        logging::SetOutputErrorSink(nullptr);
    }
    // Holders of the multiplexor keep it, but the redirectors registered through this context go.
    try {
        g_multiplexorClear.load()(*m_coutMultiplexor);
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

void CCommonLibCtx::CheckFilesAccess(const util::str_t& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_filesAccessPermissions->CheckAccess(path);
}

void CCommonLibCtx::SetFilesAccessPermissions(
    const boost::shared_ptr<security::IFilesAccessPermissions>& permissions) {
    if (!permissions)
        throw exc::runtime_exc_t("CCommonLibCtx: Failed to set files access permissions: none given.");
    std::lock_guard<std::mutex> lock(m_lock);
    m_filesAccessPermissions = permissions;
}

double CCommonLibCtx::GetRatio() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ratio;
}

void CCommonLibCtx::SetRatio(double ratio) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ratio = ratio;
}

bool CCommonLibCtx::GetFlag() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_flag;
}

void CCommonLibCtx::SetFlag(bool flag) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flag = flag;
}

void CCommonLibCtx::SetIgnoreRehydrationErrors(bool ignore) {
    if (ignore) {
        logging::default_section.Warning(
            "The 'IgnoreRehydrationErrors' option is enabled. Ensure this is intentional");
    }
    m_ignoreRehydrationErrors.store(ignore);
}

void CCommonLibCtx::RegisterReaderWriterFactory(const boost::shared_ptr<IReaderWriterFactory>& factory) {
    std::vector<std::string> types;
    factory->GetSupportedTypes(types);
    for (const std::string& type : types)
        m_factories[type] = factory;
}

boost::shared_ptr<IReaderWriterFactory> CCommonLibCtx::GetReaderWriterFactory(
    const std::string& typeName) const {
    const auto it = m_factories.find(typeName);
    if (it == m_factories.end()) {
        throw exc::runtime_exc_t("There is no factory for the specified type of reader/writer: '%1'.",
                                 typeName);
    }
    return it->second;
}
