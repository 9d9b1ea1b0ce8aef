// The version and class-name exports and the release functions for texts and error records.

#include "plugin/api/export_call.h"
#include "plugin/api/plugin_identity.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/host_text.h"

extern "C" {

// Hands the host the plug-in's version and class name as texts it owns, and frees those texts and
// the error records. The handle is only checked for null, never used, so the answers do not depend
// on an instance. A returned text goes back through ZuReleaseString, a record through
// ZuReleaseErrInfo.
char* ZuGetPluginVersion(ZuPluginHandle hplg, uint64_t* pOutVersionSize, ZuErrInfo** ppErrInfo) {
    zuplugin::export_call_t call("ZuGetPluginVersion", ppErrInfo);
    if (!call.CheckArgs({{hplg, "hplg"}, {pOutVersionSize, "pOutVersionSize"}})) return nullptr;
    return call.Run(
        [&] {
            char* text = mongo::MakeHostText(zuplugin::kPluginVersion, pOutVersionSize);
            mongo::HostLogFmt(mongo::kHostLogInfo, "ZuGetPluginVersion: version: %1",
                              zuplugin::kPluginVersion);
            return text;
        },
        static_cast<char*>(nullptr));
}

char* ZuGetPluginClassName(ZuPluginHandle hplg, uint64_t* pOutClassNameSize, ZuErrInfo** ppErrInfo) {
    zuplugin::export_call_t call("ZuGetPluginClassName", ppErrInfo);
    if (!call.CheckArgs({{hplg, "hplg"}, {pOutClassNameSize, "pOutClassNameSize"}})) return nullptr;
    return call.Run([&] { return mongo::MakeHostText(zuplugin::kPluginClassName, pOutClassNameSize); },
                    static_cast<char*>(nullptr));
}

// Texts must come from new[] to match this; delete[] of null does nothing.
void ZuReleaseString(char* text) {
    delete[] text;
}

void ZuReleaseErrInfo(ZuErrInfo* pErrInfo) {
    // Needed because the message is read through the pointer; it is freed before the record that
    // holds its only address here.
    if (pErrInfo == nullptr) return;
    delete[] pErrInfo->message;
    delete pErrInfo;
}

}  // extern "C"
