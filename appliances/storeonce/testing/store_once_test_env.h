#pragma once

// A fresh StoreOnce library context for one test: the agent configuration file of the test's own
// folder, the stand-in library's folder as the library directory, and the context removed again
// at the end. Header only.

#include <string>

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "core/text/encoding.h"
#include "core/util/singleton_manager.h"
#include "tests/catalyst/catalyst_standin_client.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace storeoncetest {

class CStoreOnceTestEnv {
public:
    // The configuration text becomes the agent configuration file before the context is made.
    explicit CStoreOnceTestEnv(const std::string& config = std::string(),
                               const std::string& folder = catalysttest::StandInFolder())
        : m_dir("storeonce"), m_standIn(folder) {
        lin::SetAgentConfigPath(m_dir.WriteFile("agent.conf", config));
        util::CSingletonManager::RemoveSingleton<storeonce::CStoreOnceLibCtx>();
        SetLibraryFolder(folder);
    }
    ~CStoreOnceTestEnv() {
        util::CSingletonManager::RemoveSingleton<storeonce::CStoreOnceLibCtx>();
        lin::SetAgentConfigPath(std::string());
    }
    CStoreOnceTestEnv(const CStoreOnceTestEnv&) = delete;
    CStoreOnceTestEnv& operator=(const CStoreOnceTestEnv&) = delete;

    static boost::shared_ptr<storeonce::CStoreOnceLibCtx> Context() {
        return storeonce::CStoreOnceLibCtx::Instance();
    }
    static void SetLibraryFolder(const std::string& folder) {
        Context()->GetOptions()->SetDllPath(MultiByteToWide(folder));
    }
    const catalysttest::CCatalystStandIn& StandIn() const { return m_standIn; }
    const testsupport::TempDir& Dir() const { return m_dir; }

private:
    testsupport::TempDir m_dir;
    catalysttest::CCatalystStandIn m_standIn;
};

}  // namespace storeoncetest
