#pragma once

#include <string>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_loader.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "core/text/encoding.h"
#include "core/util/singleton_manager.h"
#include "tests/stand_in/ddboost/standin_client.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace ddboost::testing {

// A fresh process-wide context over the stand-in: the library folder points at the stand-in,
// the options come from the given agent configuration text, and an appliance "dd01" with unit
// "su1" (an empty root) and the account "backup" is set up, its credentials stored in the context.
// Everything is put back when the object goes. Made and dropped on the test's thread.
class context_env_t {
public:
    explicit context_env_t(const std::string& configuration = "")
        : m_savedDir(CDDBoostDllLoader::GetDllPath()) {
        lin::SetAgentConfigPath(m_dir.WriteFile("OrselAgentConfig", configuration));
        util::CSingletonManager::RemoveSingleton<CDDBoostOptions>();
        CDDBoostLibCtx::Release();
        SetErrorDescriptionSource(nullptr);
        CDDBoostDllLoader::SetDllPath(Utf8ToWide(ddpsi::StandInDir()));
        standIn.add_storage("dd01", "Data Domain OS 7.10.0.0-1");
        standIn.add_unit("dd01", "su1", 1000, 400, 600, 800);
        standIn.add_account("dd01", "backup", "secret-pw", 0);
        context = CDDBoostLibCtx::Instance();
        context->SetCredentials(L"dd01", L"su1", L"backup", L"secret-pw");
    }
    ~context_env_t() {
        context.reset();
        CDDBoostLibCtx::Release();
        util::CSingletonManager::RemoveSingleton<CDDBoostOptions>();
        CDDBoostDllLoader::SetDllPath(m_savedDir);
        lin::SetAgentConfigPath("");
    }
    context_env_t(const context_env_t&) = delete;
    context_env_t& operator=(const context_env_t&) = delete;

private:
    testsupport::TempDir m_dir{"ddbctx"};
    std::wstring m_savedDir;

public:
    ddpsi::client_t standIn;
    boost::shared_ptr<CDDBoostLibCtx> context;
};

}  // namespace ddboost::testing
