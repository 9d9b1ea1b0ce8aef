// ZuInitPlugin and ZuReleasePlugin: the start and the end of the host's use of the plug-in.

#include <iostream>
#include <memory>
#include <mutex>

#include "appliances/ddboost/fs/ddboostfs_operations.h"
#include "appliances/storeonce/fs/storeoncefs_operations.h"
#include "disk/emulation/emulated_disk_path.h"
#include "disk/vddk/vddk_api_factory.h"
#include "disk/vddk/vmfs_san/vmfs_san_disk.h"
#include "disk/vhd/vhd_provider.h"
#include "disk/vhd/vmdk_monolithic_flat_disk.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/multi/multi_path_fs_operations.h"
#include "fs/socketfs/socket_fs_operations.h"
#include "plugin/api/export_call.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/connection/temp_instance_dir.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/plugin_config.h"
#include "plugin/mongo/plugin_log_file.h"

namespace {

// The file-system library reaches the back-ends built above it only through what they register, so
// they are registered here, once per process, before anything may name their paths.
void RegisterFileSystems() {
    static std::once_flag once;
    std::call_once(once, [] {
        fslib::socketfs::RegisterSocketFsOperations();
        fslib::ddboostfs::RegisterDDBoostFsOperations();
        fslib::storeoncefs::RegisterStoreOnceFsOperations();
        fslib::multi::RegisterMultiPathFsOperations();
    });
}

// The same for the disk kinds the disk opener knows only through its hooks, and for the hypervisor
// disk library, which the disk library context builds on first use.
void RegisterDiskKinds() {
    static std::once_flag once;
    std::call_once(once, [] {
        disklib::vmfs_san::RegisterVmfsSanDiskKind();
        disklib::emulation::RegisterEmulatedDiskKind();
        disklib::vhd::RegisterVhdDiskKind();
        disklib::vhdx::RegisterVhdxDiskKind();
        disklib::vmdk::RegisterMonolithicVmdkDiskKind();
        disklib::vddk::api::InstallVddkApiCreator();
    });
}

}  // namespace

extern "C" {

ZuPluginHandle ZuInitPlugin(ZuLogMessageFn pLogMessage, void* ctx, ZuInitCallbackFn pInitCallback,
                            void* /*reserved*/, ZuErrInfo** ppErrInfo) {
    if (pLogMessage == nullptr) {
        // Without a log callback there is no other way to tell anyone.
        std::cerr << "ZuInitPlugin: pLogMessage argument is null" << std::endl;
        return nullptr;
    }
    mongo::SetHostLog(pLogMessage);

    zuplugin::export_call_t call("ZuInitPlugin", ppErrInfo);
    if (!call.CheckArgs({{pInitCallback, "pInitCallback"}})) return nullptr;
    return call.Run(
        [&] {
            mongo::HostLog(mongo::kHostLogInfo, "ZuInitPlugin: call init plugin callback");
            pInitCallback(ctx);
            RegisterFileSystems();
            RegisterDiskKinds();

            auto instance = std::make_unique<mongo::CMongoPluginInstance>();
            // A missing or refused file leaves the defaults, or what an earlier load set.
            mongo::LoadPluginConfig(mongo::GetPluginConfigPath());
            if (mongo::GetPluginConfig().IsVerboseMongoDriverLogging()) mongo::OpenDefaultPluginLogFile();
            // Certificate files that a killed process left behind.
            mongo::RemoveStaleInstanceDirs();

            mongo::HostLog(mongo::kHostLogInfo, "ZuInitPlugin: plugin initialized successfully");
            return instance.release()->ToHandle();
        },
        static_cast<ZuPluginHandle>(nullptr));
}

void ZuReleasePlugin(ZuPluginHandle hplg) {
    delete mongo::CMongoPluginInstance::FromHandle(hplg);
}

}  // extern "C"
