// ZuDispatch: runs one command of the plug-in, from the XML of its input argument set to the XML
// of its output set.

#include <string>

#include "cmdargs/command_args.h"
#include "cmdargs/feature_set.h"
#include "plugin/api/export_call.h"
#include "plugin/commands/command_handlers.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/host_text.h"

namespace {

// A null input text or output pointer is reported as "<argument> argument is a null", unlike the
// handle and the name.
constexpr zuplugin::export_texts_t kDispatchDataTexts{" argument is a null", " failed: "};

}  // namespace

extern "C" {

int32_t ZuDispatch(ZuPluginHandle hplg, const char* pFuncName, const char* pInArgsXml, char** ppOutArgsXml,
                   uint64_t* pOutSize, ZuErrInfo** ppErrInfo) {
    zuplugin::export_call_t call("ZuDispatch", ppErrInfo);
    if (!call.CheckArgs({{hplg, "hplg"}, {pFuncName, "pFuncName"}})) return -1;
    zuplugin::export_call_t dataCall("ZuDispatch", ppErrInfo, kDispatchDataTexts);
    if (!dataCall.CheckArgs(
            {{pInArgsXml, "pInArgsXml"}, {ppOutArgsXml, "ppOutArgsXml"}, {pOutSize, "pOutSize"}}))
        return -1;

    return call.Run(
        [&]() -> int32_t {
            mongo::CMongoPluginInstance& instance = *mongo::CMongoPluginInstance::FromHandle(hplg);
            mongo::InstallCommandSecretKeys();
            // Parsed before the method is looked up: bad XML is reported as such whatever the name.
            const pqx::args_ptr_t input = pqx::CPQXCommandArgs::Create();
            input->FromXml(pqx::MakeDefaultFeatureSet(), pInArgsXml);

            const mongo::command_handler_t handler = mongo::FindCommandHandler(pFuncName);
            if (handler == nullptr) {
                call.Fail(std::string("ZuDispatch: method: ") + pFuncName + " is not supported");
                return -1;
            }
            const pqx::args_ptr_t output = handler(input, instance);

            // Everything that may fail is done before the text is handed over, so that a failed
            // call never leaves the host a text it does not know about. The debug texts hide
            // passwords, keys and certificates.
            const std::string outXml = output->ToXml(pqx::MakeDefaultFeatureSet());
            const std::string logLine = std::string("ZuDispatch: invoke method: ") + pFuncName +
                                        "; input arguments: " + input->ToDebugString() +
                                        "; output arguments: " + output->ToDebugString();
            *ppOutArgsXml = mongo::MakeHostText(outXml, pOutSize);
            mongo::HostLog(mongo::kHostLogInfo, logLine);
            return 0;
        },
        -1);
}

}  // extern "C"
