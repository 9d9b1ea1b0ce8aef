#pragma once

#include <string>

#include "disk/vddk/vddk_lib67_base.h"
#include "disk/vddk/vddk_lib_base.h"

namespace disklib::vddk::api::impl {

// The bindings of each supported version of the library. Each takes (library directory, library
// module path, quiet, configuration file path); see CVddkLibBase.
class CVddkLib50 : public CVddkLibBase<5, 0> {
public:
    CVddkLib50(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib50() override;
};

class CVddkLib55 : public CVddkLib55Base<5, 5> {
public:
    CVddkLib55(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib55() override;
};

class CVddkLib60 : public CVddkLib55Base<6, 0> {
public:
    CVddkLib60(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib60() override;
};

class CVddkLib65 : public CVddkLib55Base<6, 5> {
public:
    CVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib65() override;
};

class CVddkLib67 : public CVddkLib67Base<6, 7> {
public:
    CVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib67() override;
};

class CVddkLib70 : public CVddkLib67Base<7, 0> {
public:
    CVddkLib70(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib70() override;
};

class CVddkLib80 : public CVddkLib67Base<8, 0> {
public:
    CVddkLib80(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
               const std::wstring& configPath);
    ~CVddkLib80() override;
};

// The factories the stack is built with, one per binding.
IVddkApi::ptr_t CreateVddkLib50(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
IVddkApi::ptr_t CreateVddkLib55(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
IVddkApi::ptr_t CreateVddkLib60(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
IVddkApi::ptr_t CreateVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
IVddkApi::ptr_t CreateVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
IVddkApi::ptr_t CreateVddkLib70(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                const std::wstring& configPath);
// Where the agent's installation keeps the FIPS configuration and provider modules of the 8.0
// library's OpenSSL. They are the installation's fixed places, whatever directory the library
// itself is loaded from.
inline constexpr const char* kVddk80FipsOpenSslConf = "/opt/orsel/transport/vddk_8_0/openssl.cnf";
inline constexpr const char* kVddk80FipsOpenSslModules = "/opt/orsel/transport/vddk_8_0/lib64";
// In FIPS mode OPENSSL_CONF and OPENSSL_MODULES are set to those places (overwriting what the
// process had, and never removed) before the library is loaded. Without fips the environment is
// untouched.
IVddkApi::ptr_t CreateVddkLib80(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                                bool fips, const std::wstring& configPath);

}  // namespace disklib::vddk::api::impl
