#include "disk/vddk/vddk_api_factory.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/vddk/hooked_vddk_api.h"
#include "disk/vddk/mta_vddk_apartment.h"
#include "disk/vddk/vddk_libs.h"
#include "disk/vddk/vddk_log.h"
#include "options/agent/agent_options.h"
#include "os/paths/path_text.h"
#include "os/system/executable_path.h"

namespace disklib::vddk::api {

namespace {

using binding_fn_t = IVddkApi::ptr_t (*)(const std::wstring&, const std::wstring&, bool, const std::wstring&);

binding_fn_t FindBinding(uint32_t major, uint32_t minor) {
    struct SBinding {
        uint32_t major;
        uint32_t minor;
        binding_fn_t create;
    };
    static const SBinding kBindings[] = {
        {5, 0, &impl::CreateVddkLib50}, {5, 5, &impl::CreateVddkLib55}, {6, 0, &impl::CreateVddkLib60},
        {6, 5, &impl::CreateVddkLib65}, {6, 7, &impl::CreateVddkLib67}, {7, 0, &impl::CreateVddkLib70},
    };
    for (const SBinding& binding : kBindings)
        if (binding.major == major && binding.minor == minor) return binding.create;
    return nullptr;
}

std::string ExecutableDirectory() {
    const std::string path = lin::GetExecutablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

SVddkStackPlan CVddkApiFactory::Plan(bool vmc, bool fips, const CAgentOptions& options) const {
    SVddkStackPlan plan;
    plan.libDir = util::PathCombine(ExecutableDirectory(),
                                    "vddk_" + std::to_string(m_major) + "_" + std::to_string(m_minor));
    plan.module = util::PathCombine(plan.libDir, "lib64/libvixDiskLib.so");
    plan.config = options.GetVddkConfigPath();
    if (plan.config.empty()) {
        const char* name = vmc ? (fips ? "vmc_fips_config.ini" : "vmc_config.ini")
                               : (fips ? "fips_config.ini" : (m_major > 6 ? "config.ini" : nullptr));
        if (name) plan.config = util::PathCombine(plan.libDir, name);
    }
    plan.quiet = GetVddkLogLevel() == 0;
    plan.timeoutSec = options.GetVddkOpTimeoutSec();
    return plan;
}

IVddkApi::ptr_t CVddkApiFactory::CreateVddkApi(bool vmc, bool fips) const {
    return CreateVddkApi(vmc, fips, CAgentOptions::Instance());
}

IVddkApi::ptr_t CVddkApiFactory::CreateVddkApi(bool vmc, bool fips, const CAgentOptions& options) const {
    const SVddkStackPlan plan = Plan(vmc, fips, options);
    const std::wstring dir = Utf8ToWide(plan.libDir);
    const std::wstring module = Utf8ToWide(plan.module);
    impl::CHookedVddkApiLinux::creator_t binding;
    if (m_major == 8 && m_minor == 0) {
        binding = [dir, module, quiet = plan.quiet, fips](const std::wstring& config) {
            return impl::CreateVddkLib80(dir, module, quiet, fips, config);
        };
    } else if (binding_fn_t create = FindBinding(m_major, m_minor)) {
        binding = [create, dir, module, quiet = plan.quiet](const std::wstring& config) {
            return create(dir, module, quiet, config);
        };
    } else {
        throw exc::runtime_exc_t("Unsupported VDDK version: %1.%2", m_major, m_minor);
    }
    const std::wstring config = Utf8ToWide(plan.config);
    const std::string libDir = plan.libDir;
    return boost::make_shared<impl::CMtaVddkApartment>(
        [binding, config, libDir] { return impl::CreateHookedVddkApiLinux(binding, config, libDir); },
        plan.timeoutSec);
}

vddk_api_creator_t InstallVddkApiCreator() {
    return SetVddkApiCreator([](uint32_t major, uint32_t minor, bool vmc, bool fips) {
        return CVddkApiFactory(major, minor).CreateVddkApi(vmc, fips);
    });
}

}  // namespace disklib::vddk::api
