#include "tests/host/plugin_host.h"

#include <algorithm>
#include <stdexcept>

namespace testhost {

plugin_host_t::plugin_host_t(const std::string& libraryPath)
    : m_library(std::make_unique<plugin_library_t>(libraryPath)) {
    host_log_recorder_t::Instance().Clear();
}

plugin_host_t::~plugin_host_t() {
    const zu_exports_t& api = Api();
    for (ZuFileEnumHandle hfe : m_fileEnum.OwnedHandles()) {
        if (api.ZuFERelease == nullptr) break;
        err_slot_t slot(api);
        api.ZuFERelease(hfe, slot.Out());
    }
    if (api.ZuReleasePlugin != nullptr)
        for (ZuPluginHandle hplg : m_instances)
            api.ZuReleasePlugin(hplg);
}

std::vector<log_line_t> plugin_host_t::LogLines() const {
    return host_log_recorder_t::Instance().Lines();
}

void plugin_host_t::ClearLog() {
    host_log_recorder_t::Instance().Clear();
}

template <class Fn>
Fn plugin_host_t::Require(Fn fn, const char* name) const {
    if (fn == nullptr) throw std::logic_error(std::string("The plug-in library has no export ") + name + ".");
    return fn;
}

host_text_t plugin_host_t::TakeText(char* text, uint64_t size) {
    host_text_t result{text ? std::string(text) : std::string(), size};
    Require(Api().ZuReleaseString, "ZuReleaseString")(text);
    return result;
}

void plugin_host_t::ThrowFailure(const char* exportName, err_slot_t& slot) {
    if (auto record = slot.Take()) throw call_error_t(exportName, std::move(*record));
    throw call_error_t(exportName, err_info_t{0, "failed without an error record", 0});
}

void plugin_host_t::InitCallback(void* ctx) {
    auto* host = static_cast<plugin_host_t*>(ctx);
    ++host->m_initCalls;
    host->m_lastInitContext = ctx;
}

ZuPluginHandle plugin_host_t::Init(ZuLogMessageFn logCallback) {
    auto init = Require(Api().ZuInitPlugin, "ZuInitPlugin");
    err_slot_t slot(Api());
    ZuPluginHandle hplg = init(logCallback, this, &InitCallback, nullptr, slot.Out());
    if (hplg == nullptr) ThrowFailure("ZuInitPlugin", slot);
    m_instances.push_back(hplg);
    return hplg;
}

ZuPluginHandle plugin_host_t::Handle() const {
    if (m_instances.empty()) throw std::logic_error("The host has not initialised the plug-in.");
    return m_instances.back();
}

void plugin_host_t::Release(ZuPluginHandle hplg) {
    if (hplg == nullptr) hplg = Handle();
    Require(Api().ZuReleasePlugin, "ZuReleasePlugin")(hplg);
    m_instances.erase(std::remove(m_instances.begin(), m_instances.end(), hplg), m_instances.end());
}

host_text_t plugin_host_t::GetPluginVersion() {
    auto fn = Require(Api().ZuGetPluginVersion, "ZuGetPluginVersion");
    err_slot_t slot(Api());
    uint64_t size = 0;
    char* text = fn(Handle(), &size, slot.Out());
    if (text == nullptr) ThrowFailure("ZuGetPluginVersion", slot);
    return TakeText(text, size);
}

host_text_t plugin_host_t::GetPluginClassName() {
    auto fn = Require(Api().ZuGetPluginClassName, "ZuGetPluginClassName");
    err_slot_t slot(Api());
    uint64_t size = 0;
    char* text = fn(Handle(), &size, slot.Out());
    if (text == nullptr) ThrowFailure("ZuGetPluginClassName", slot);
    return TakeText(text, size);
}

std::string plugin_host_t::Dispatch(const std::string& method, const std::string& inArgsXml) {
    auto fn = Require(Api().ZuDispatch, "ZuDispatch");
    err_slot_t slot(Api());
    char* out = nullptr;
    uint64_t size = 0;
    if (fn(Handle(), method.c_str(), inArgsXml.c_str(), &out, &size, slot.Out()) != 0)
        ThrowFailure("ZuDispatch", slot);
    return TakeText(out, size).text;
}

void plugin_host_t::RegisterFileEnumCallbacks() {
    RegisterAddFileEnumCallback();
    RegisterRemoveFileEnumCallback();
}

void plugin_host_t::RegisterAddFileEnumCallback() {
    auto add = Require(Api().ZuRegisterAddFileEnumCallback, "ZuRegisterAddFileEnumCallback");
    err_slot_t slot(Api());
    add(Handle(), m_fileEnum.AddRecord(), slot.Out());
    if (!slot.IsEmpty()) ThrowFailure("ZuRegisterAddFileEnumCallback", slot);
}

void plugin_host_t::RegisterRemoveFileEnumCallback() {
    auto remove = Require(Api().ZuRegisterRemoveFileEnumCallback, "ZuRegisterRemoveFileEnumCallback");
    err_slot_t slot(Api());
    remove(Handle(), m_fileEnum.RemoveRecord(), slot.Out());
    if (!slot.IsEmpty()) ThrowFailure("ZuRegisterRemoveFileEnumCallback", slot);
}

std::string plugin_host_t::FindNextPath(ZuFileEnumHandle hfe) {
    auto fn = Require(Api().ZuFEFindNextPath, "ZuFEFindNextPath");
    err_slot_t slot(Api());
    uint64_t size = 0;
    char* path = fn(hfe, &size, slot.Out());
    if (path == nullptr) ThrowFailure("ZuFEFindNextPath", slot);
    return TakeText(path, size).text;
}

void plugin_host_t::ReleaseFileEnum(ZuFileEnumHandle hfe) {
    auto fn = Require(Api().ZuFERelease, "ZuFERelease");
    err_slot_t slot(Api());
    fn(hfe, slot.Out());
    if (!slot.IsEmpty()) ThrowFailure("ZuFERelease", slot);
    m_fileEnum.Forget(hfe);
}

std::string plugin_host_t::GetFsPathPrefix() {
    auto fn = Require(Api().ZuGetFsOperationsInfo, "ZuGetFsOperationsInfo");
    err_slot_t slot(Api());
    ZuFsOperationsInfo* info = fn(nullptr, slot.Out());
    if (info == nullptr) ThrowFailure("ZuGetFsOperationsInfo", slot);
    std::string prefix = info->pPathPrefix ? info->pPathPrefix : "";
    Require(Api().ZuReleaseFsOperationsInfo, "ZuReleaseFsOperationsInfo")(info);
    return prefix;
}

ZuFsHandle plugin_host_t::CreateFsOperations() {
    auto fn = Require(Api().ZuCreateFsOperations, "ZuCreateFsOperations");
    static const char kNoConfig[] = "";
    err_slot_t slot(Api());
    ZuFsHandle fsHandle = fn(Handle(), kNoConfig, slot.Out());
    if (fsHandle == nullptr) ThrowFailure("ZuCreateFsOperations", slot);
    return fsHandle;
}

void plugin_host_t::ReleaseFsOperations(ZuFsHandle fsHandle) {
    Require(Api().ZuReleaseFsOperations, "ZuReleaseFsOperations")(fsHandle);
}

ZuFileHandle plugin_host_t::OpenFile4Read(ZuFsHandle fsHandle, const std::string& path) {
    auto fn = Require(Api().ZuOpenFile4Read, "ZuOpenFile4Read");
    err_slot_t slot(Api());
    ZuFileHandle fileHandle = fn(fsHandle, path.c_str(), slot.Out());
    if (fileHandle == nullptr) ThrowFailure("ZuOpenFile4Read", slot);
    return fileHandle;
}

uint64_t plugin_host_t::FileGetSize(ZuFileHandle fileHandle) {
    auto fn = Require(Api().ZuFileGetSize, "ZuFileGetSize");
    err_slot_t slot(Api());
    const uint64_t size = fn(fileHandle, slot.Out());
    if (!slot.IsEmpty()) ThrowFailure("ZuFileGetSize", slot);
    return size;
}

host_text_t plugin_host_t::FileGetPath(ZuFileHandle fileHandle) {
    auto fn = Require(Api().ZuFileGetPath, "ZuFileGetPath");
    err_slot_t slot(Api());
    uint64_t size = 0;
    char* path = fn(fileHandle, &size, slot.Out());
    if (path == nullptr) ThrowFailure("ZuFileGetPath", slot);
    return TakeText(path, size);
}

std::string plugin_host_t::FileReadAll(ZuFileHandle fileHandle, uint64_t chunkSize) {
    auto fn = Require(Api().ZuFileReadBytes, "ZuFileReadBytes");
    std::string content;
    std::string buffer(chunkSize, '\0');
    for (;;) {
        err_slot_t slot(Api());
        const uint64_t count = fn(fileHandle, buffer.data(), buffer.size(), slot.Out());
        if (!slot.IsEmpty()) ThrowFailure("ZuFileReadBytes", slot);
        if (count == 0) return content;
        if (count > buffer.size())
            throw std::logic_error("ZuFileReadBytes reported more bytes than were asked for.");
        content.append(buffer.data(), count);
    }
}

void plugin_host_t::ReleaseFileHandle(ZuFileHandle fileHandle) {
    Require(Api().ZuReleaseFileHandle, "ZuReleaseFileHandle")(fileHandle);
}

}  // namespace testhost
