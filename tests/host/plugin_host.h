#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/err_record.h"
#include "tests/host/file_enum_callbacks.h"
#include "tests/host/host_log_recorder.h"
#include "tests/host/plugin_library.h"

namespace testhost {

// A text an export returned, with the size it reported.
struct host_text_t {
    std::string text;
    uint64_t size = 0;
};

// A stand-in for the host backup agent: it loads the shipped library, supplies the log,
// initialisation and file-enumeration callbacks and calls the exports the way the agent does.
// The convenience calls throw call_error_t with the plug-in's record when an export fails, and
// std::logic_error when the library lacks the export; Api() gives the raw functions for tests of
// the argument checks.
//
// The destructor releases what the host still holds (file-enumerator handles, then plug-in
// instances). Made and used on one thread; the callbacks may be called on others.
class plugin_host_t {
public:
    explicit plugin_host_t(const std::string& libraryPath = plugin_library_t::DefaultPath());
    ~plugin_host_t();
    plugin_host_t(const plugin_host_t&) = delete;
    plugin_host_t& operator=(const plugin_host_t&) = delete;

    const plugin_library_t& Library() const { return *m_library; }
    const zu_exports_t& Api() const { return m_library->Exports(); }

    // ---- host log ----
    // Lines of both log callbacks since the host was made or last cleared.
    std::vector<log_line_t> LogLines() const;
    void ClearLog();
    static ZuLogMessageFn LogCallback() { return &host_log_recorder_t::Primary; }
    static ZuLogMessageFn SecondLogCallback() { return &host_log_recorder_t::Secondary; }

    // ---- life cycle ----
    // ZuInitPlugin with the given log callback, the host's initialisation callback and this
    // host as its context. Each call makes another instance; Handle() is the latest.
    ZuPluginHandle Init(ZuLogMessageFn logCallback = LogCallback());
    ZuPluginHandle Handle() const;
    // ZuReleasePlugin of one instance (the latest when not given).
    void Release(ZuPluginHandle hplg = nullptr);
    // The initialisation callback: how often it ran, and the context it got last.
    static void InitCallback(void* ctx);
    int InitCallbackCalls() const { return m_initCalls; }
    const void* LastInitContext() const { return m_lastInitContext; }

    host_text_t GetPluginVersion();
    host_text_t GetPluginClassName();

    // ---- commands ----
    // ZuDispatch; the output argument set's XML.
    std::string Dispatch(const std::string& method, const std::string& inArgsXml);

    // ---- file enumeration ----
    file_enum_callbacks_t& FileEnumCallbacks() { return m_fileEnum; }
    // Registers the host's add and remove records with the latest instance.
    void RegisterFileEnumCallbacks();
    // Registers one of them only.
    void RegisterAddFileEnumCallback();
    void RegisterRemoveFileEnumCallback();
    // The next path of an enumerator the host owns; empty when the queue is finished.
    std::string FindNextPath(ZuFileEnumHandle hfe);
    // ZuFERelease: the handle stops being the host's.
    void ReleaseFileEnum(ZuFileEnumHandle hfe);

    // ---- files ----
    std::string GetFsPathPrefix();
    ZuFsHandle CreateFsOperations();
    void ReleaseFsOperations(ZuFsHandle fsHandle);
    ZuFileHandle OpenFile4Read(ZuFsHandle fsHandle, const std::string& path);
    uint64_t FileGetSize(ZuFileHandle fileHandle);
    host_text_t FileGetPath(ZuFileHandle fileHandle);
    // ZuFileReadBytes until it returns 0, in pieces of chunkSize bytes.
    std::string FileReadAll(ZuFileHandle fileHandle, uint64_t chunkSize = 1 << 20);
    void ReleaseFileHandle(ZuFileHandle fileHandle);

private:
    template <class Fn>
    Fn Require(Fn fn, const char* name) const;
    // Copies a returned text and releases it through ZuReleaseString.
    host_text_t TakeText(char* text, uint64_t size);
    [[noreturn]] void ThrowFailure(const char* exportName, err_slot_t& slot);

    std::unique_ptr<plugin_library_t> m_library;
    file_enum_callbacks_t m_fileEnum;
    std::vector<ZuPluginHandle> m_instances;
    int m_initCalls = 0;
    const void* m_lastInitContext = nullptr;
};

}  // namespace testhost
