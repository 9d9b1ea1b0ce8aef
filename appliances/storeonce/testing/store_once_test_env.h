#pragma once

// A fresh StoreOnce library context for one test: the agent configuration file of the test's own
// folder, the stand-in library's folder as the library directory, the machine's shared objects (the
// pools' semaphores) in "run/OrselBackup/shm" of that folder, where "run" stands for the system's
// "/run", and the context removed again at the end. Header only.

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <string>

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "core/text/encoding.h"
#include "core/util/singleton_manager.h"
#include "logging/log.h"
#include "logging/receiver/memory_log_file.h"
#include "tests/catalyst/catalyst_standin_client.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"
#include "threads/synch/shared_memory_lock.h"

namespace storeoncetest {

class CStoreOnceTestEnv {
public:
    // The configuration text becomes the agent configuration file before the context is made.
    explicit CStoreOnceTestEnv(const std::string& config = std::string(),
                               const std::string& folder = catalysttest::StandInFolder())
        : m_dir("storeonce"),
          m_sharedObjects(m_dir / "run/OrselBackup/shm"),
          m_standIn(folder),
          m_log(logging::log_t::Instance()),
          m_previousReceiver(m_log->GetReceiver()) {
        // Session log files go beside the process log, so it needs a path of the test's own.
        ::mkdir((m_dir / "run").c_str(), 0755);
        m_log->SetReceiver(boost::make_shared<logging::receiver::memory_log_file_t>(m_dir / "agent.log"));
        lin::SetAgentConfigPath(m_dir.WriteFile("agent.conf", config));
        util::CSingletonManager::RemoveSingleton<storeonce::CStoreOnceLibCtx>();
        SetLibraryFolder(folder);
    }
    ~CStoreOnceTestEnv() {
        util::CSingletonManager::RemoveSingleton<storeonce::CStoreOnceLibCtx>();
        lin::SetAgentConfigPath(std::string());
        m_log->SetReceiver(m_previousReceiver);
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
    // Where the shared object of that name (without its "/") stands.
    std::string SharedObjectPath(const std::string& name) const {
        return m_dir / ("run/OrselBackup/shm/" + name);
    }

private:
    testsupport::TempDir m_dir;
    posix::CScopedSharedObjectFolder m_sharedObjects;
    catalysttest::CCatalystStandIn m_standIn;
    boost::shared_ptr<logging::log_t> m_log;
    boost::shared_ptr<logging::receiver::log_file_t> m_previousReceiver;
};

}  // namespace storeoncetest
