/*
 * Turns each supported version of the library into a concrete class and a factory that returns it
 * behind IVddkApi::ptr_t. The version goes in as template arguments, so the classes add no
 * behaviour of their own and differ only in which base they derive from: 5.0 uses CVddkLibBase
 * directly, 5.5 to 6.5 share CVddkLib55Base, and 6.7 to 8.0 share CVddkLib67Base. The factories
 * keep no state and pass their arguments straight to the constructor. The 8.0 factory alone can do
 * work first, preparing the process environment for FIPS.
 */
#include "disk/vddk/vddk_libs.h"

#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"

namespace disklib::vddk::api::impl {

CVddkLib50::CVddkLib50(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLibBase<5, 0>(libDir, modulePath, quiet, configPath) {}

CVddkLib50::~CVddkLib50() = default;

// Each call makes a new, separate binding owned by the returned pointer; nothing is cached between
// calls. An exception from the constructor reaches the caller and leaves no object behind.
IVddkApi::ptr_t CreateVddkLib50(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib50>(libDir, modulePath, quiet, configPath);
}

CVddkLib55::CVddkLib55(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib55Base<5, 5>(libDir, modulePath, quiet, configPath) {}

CVddkLib55::~CVddkLib55() = default;

IVddkApi::ptr_t CreateVddkLib55(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib55>(libDir, modulePath, quiet, configPath);
}

CVddkLib60::CVddkLib60(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib55Base<6, 0>(libDir, modulePath, quiet, configPath) {}

CVddkLib60::~CVddkLib60() = default;

IVddkApi::ptr_t CreateVddkLib60(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib60>(libDir, modulePath, quiet, configPath);
}

CVddkLib65::CVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib55Base<6, 5>(libDir, modulePath, quiet, configPath) {}

CVddkLib65::~CVddkLib65() = default;

IVddkApi::ptr_t CreateVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib65>(libDir, modulePath, quiet, configPath);
}

CVddkLib67::CVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib67Base<6, 7>(libDir, modulePath, quiet, configPath) {}

CVddkLib67::~CVddkLib67() = default;

IVddkApi::ptr_t CreateVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib67>(libDir, modulePath, quiet, configPath);
}

CVddkLib70::CVddkLib70(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib67Base<7, 0>(libDir, modulePath, quiet, configPath) {}

CVddkLib70::~CVddkLib70() = default;

IVddkApi::ptr_t CreateVddkLib70(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath) {
    return boost::make_shared<CVddkLib70>(libDir, modulePath, quiet, configPath);
}

CVddkLib80::CVddkLib80(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                       const std::wstring& configPath)
    : CVddkLib67Base<8, 0>(libDir, modulePath, quiet, configPath) {}

CVddkLib80::~CVddkLib80() = default;

namespace {
// Sets one variable for the whole process, so code outside the binding sees it too. setenv copies
// both strings, so the caller's value need not outlive the call.
void SetEnvironment(const char* name, const std::string& value) {
    // The last argument 1 replaces a value that is already set; with 0 an inherited OPENSSL_CONF
    // would win silently.
    if (::setenv(name, value.c_str(), 1) != 0) throw posix::errno_exc_t("Failed to set %1", name, errno);
}
}  // namespace

IVddkApi::ptr_t CreateVddkLib80(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                bool fips, const std::wstring& configPath) {
    // Both variables must be in place before the constructor runs, because OpenSSL reads them when
    // it initialises. A failure to set either one throws before a binding exists.
    if (fips) {
        SetEnvironment("OPENSSL_CONF", kVddk80FipsOpenSslConf);
        SetEnvironment("OPENSSL_MODULES", kVddk80FipsOpenSslModules);
    }
    return boost::make_shared<CVddkLib80>(libDir, modulePath, quiet, configPath);
}

}  // namespace disklib::vddk::api::impl
