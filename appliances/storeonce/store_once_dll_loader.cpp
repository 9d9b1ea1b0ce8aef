#include "appliances/storeonce/store_once_dll_loader.h"

#include <dlfcn.h>

#include "appliances/storeonce/catalyst_entry_points.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "logging/trace.h"
#include "os/paths/path_text.h"
#include "os/system/dynamic_library.h"

namespace storeonce {

namespace {
const wchar_t kLibraryName[] = L"libHpStoreOnce.so";
}  // namespace

CStoreOnceDllLoader::CStoreOnceDllLoader(const std::wstring& directory) {
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Loading HPE StoreOnce Catalyst DLL library from directory [{}]", directory));
    m_path = util::PathCombine(directory, std::wstring(kLibraryName));
    m_handle = lin::DlOpen(WideToMultiByte(m_path), RTLD_NOW);
    try {
        for (const char* name : catalyst::kEntryPointNames)
            m_functions[name] = lin::DlSym(m_handle, name);
    } catch (...) {
        lin::DlClose(m_handle);
        throw;
    }
    trace.Leave();
}

CStoreOnceDllLoader::~CStoreOnceDllLoader() {
    logging::storeonce_section.Message("Destroying HPE StoreOnce Catalyst DLL library instance.");
    try {
        lin::DlClose(m_handle);
    } catch (const std::exception& e) {
        // The process goes on with the library mapped; nothing of ours uses it any more.
        logging::storeonce_section.Warning(e);
    }
}

void* CStoreOnceDllLoader::GetFunction(const std::string& name) const {
    const auto found = m_functions.find(name);
    if (found == m_functions.end())
        throw exc::runtime_exc_t("Function '%1' was not found in HPE StoreOnce Catalyst Library.", name);
    return found->second;
}

}  // namespace storeonce
