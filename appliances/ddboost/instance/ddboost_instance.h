#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace ddboost {

class CDDBoostDllApi;

// The started DD Boost client library: construction runs the library's start-up (init, version,
// instance, logging), the object holds the instance handle every connection needs and receives the
// library's log messages, and destruction destroys the instance and shuts the library down. The
// library context makes one, under its lock, on first need; every connection holds it too.
//
// Threads: read-only after construction. The library calls the log callback on threads of its
// own; the callback reads only the log level and writes to the process log.
class CDDBoostInstance {
public:
    // The running executable's file name, through a seam for tests.
    using executable_name_source_t = std::string (*)();

    // Start-up under the trace "Initializing DD Boost Library. LogLevel: '<level>'. ". Failures
    // are ddboost_exc_t: "Failed to initialize DDBoost Library" (nothing undone), "Failed to get
    // DDBoost Library Version", "Failed to create instance of DDBoost Library." or "Failed to
    // initialize DDBoost Library logging." (the library shut down first).
    CDDBoostInstance(const std::string& initText, uint64_t logLevel, boost::shared_ptr<CDDBoostDllApi> api);
    // Destroys the instance and shuts the library down; failures are only logged.
    ~CDDBoostInstance();
    CDDBoostInstance(const CDDBoostInstance&) = delete;
    CDDBoostInstance& operator=(const CDDBoostInstance&) = delete;

    static boost::shared_ptr<CDDBoostInstance> Create(const std::string& initText, uint64_t logLevel,
                                                      const boost::shared_ptr<CDDBoostDllApi>& api);

    int32_t GetHandle() const { return m_handle; }
    int32_t GetDescriptor() const { return m_handle; }
    uint64_t GetLogLevel() const { return m_logLevel; }
    boost::shared_ptr<CDDBoostDllApi> GetDllApi() const { return m_api; }

    // Registers the library's exception callback, which writes the error "DDBoost exception
    // callback.". Failure: ddboost_exc_t "Failed to initialize DDBoost exception callback.".
    void InitExceptionCallback();

    // The line a library message gives, or nothing when the level filters it out: messages above
    // the log level are dropped, except, at log level 2, those that mention "DDBOOST: host_name";
    // written ones read "[DDP][<NONE|ERROR|WARN|INFO|DEBUG|n/a>] <text>".
    static bool FormatLibraryMessage(uint64_t logLevel, const char* text, uint32_t level, std::string& line);

    static void SetExecutableNameSource(executable_name_source_t source);

private:
    void Init(const std::string& initText);
    void LogVersion();
    void CreateInstance();
    void InitLogging();
    void Shutdown() noexcept;

    static void LogCallback(void* context, const char* text, uint32_t level);
    static void ExceptionCallback(void* unused);

    boost::shared_ptr<CDDBoostDllApi> m_api;
    int32_t m_handle = 0;
    uint64_t m_logLevel;
};

}  // namespace ddboost
