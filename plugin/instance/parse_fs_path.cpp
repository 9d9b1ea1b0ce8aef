#include "plugin/instance/parse_fs_path.h"

#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "core/text/strings.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/filesys/oplog/mongo_fs_path.h"
#include "plugin/filesys/oplog/operations_type.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/instance/mongo_plugin_instance.h"

namespace mongo {

fslib::fs_operations_ptr_t ParseFsPath(const CFsHandle& fsHandle, const std::string& path,
                                       std::string& remainder) {
    std::string rest =
        StartsWithNoCase(path, kMongoFsPathPrefix) ? path.substr(kMongoFsPathPrefix.size()) : path;
    std::string typeText;
    if (!util::SplitAtFirst(rest, "/", typeText))
        throw exc::runtime_exc_t("Operations type is required in path.");
    // oplog is the only type there is: the text is checked, and the instance's queues serve it.
    OperationsTypeFromString(typeText);

    const CMongoPluginInstance* instance = fsHandle.GetInstance();
    // A handle the host bound to a null plug-in handle has nowhere to look.
    if (instance == nullptr) throw exc::runtime_exc_t("The fs handle is not bound to a plug-in instance.");
    const CMongoPluginInstance::queue_ptr_t queue = instance->GetOplogQueueByPath(rest);
    fslib::fs_operations_ptr_t operations = queue->GetFsOperations();
    remainder = std::move(rest);
    return operations;
}

}  // namespace mongo
