#include "plugin/mongo/plugin_config.h"

#include <boost/any.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "plugin/mongo/host_log.h"
#include "plugin/mongo/read_config_file.h"

namespace mongo {
namespace {

namespace po = boost::program_options;

constexpr char kConfigCaption[] = "Mongo Plugin Config";

// The multiplier's option value. Boost reads a 16-bit unsigned option through lexical_cast, which
// takes "-1" as 65535; a multiplier is a plain non-negative number, so a sign is refused like
// any other text that is not one.
struct buffer_mult_t {
    uint16_t value = 0;
};

void validate(boost::any& target, const std::vector<std::string>& values, buffer_mult_t*, int) {
    po::validators::check_first_occurrence(target);
    const std::string& text = po::validators::get_single_string(values);
    if (text.empty() || text.front() == '-') throw po::invalid_option_value(text);
    try {
        target = buffer_mult_t{boost::lexical_cast<uint16_t>(text)};
    } catch (const boost::bad_lexical_cast&) {
        throw po::invalid_option_value(text);
    }
}

// The process-wide settings; any thread.
struct shared_settings_t {
    std::mutex mutex;
    SPluginConfig record;                     // guarded by mutex
    std::string tempDir = "/tmp/orselmongo";  // guarded by mutex
};

shared_settings_t& SharedSettings() {
    static shared_settings_t settings;
    return settings;
}

}  // namespace

const SPluginConfig GetPluginConfig() {
    shared_settings_t& settings = SharedSettings();
    const std::lock_guard lock(settings.mutex);
    return settings.record;
}

void SetPluginConfig(const SPluginConfig& record) {
    shared_settings_t& settings = SharedSettings();
    const std::lock_guard lock(settings.mutex);
    settings.record = record;
}

const std::string GetDefaultTempDir() {
    shared_settings_t& settings = SharedSettings();
    const std::lock_guard lock(settings.mutex);
    return settings.tempDir;
}

void SetDefaultTempDir(const std::string& folder) {
    shared_settings_t& settings = SharedSettings();
    const std::lock_guard lock(settings.mutex);
    settings.tempDir = folder;
}

std::string GetPluginConfigPath() {
    const char* path = std::getenv(kPluginConfigPathVariable);
    return path != nullptr && *path != '\0' ? path : kDefaultPluginConfigPath;
}

namespace {

// Reads and checks the file; when it is accepted, `apply` stores the record it set and the folder
// it names (none when it names none), and then the host hears of the load. Never throws.
template <class Apply>
bool LoadAndApply(const SPluginConfig& start, const std::string& path, Apply&& apply) {
    try {
        // Bound to a copy, so that nothing changes unless the whole file was accepted.
        SPluginConfig loaded = start;
        buffer_mult_t mult{loaded.processingBufferSizeMult};
        po::options_description description(kConfigCaption);
        description.add_options()("isVerboseMongoDriverLogging",
                                  po::value<bool>(&loaded.isVerboseMongoDriverLogging)->default_value(false))(
            "processingBufferSizeMult", po::value<buffer_mult_t>(&mult)->default_value(
                                            buffer_mult_t{12}, "12"))("tempDir", po::value<std::string>());

        po::variables_map vm;
        if (!ReadConfigFile(path, description, vm)) return false;

        loaded.processingBufferSizeMult = mult.value;
        std::optional<std::string> folder;
        if (vm.count("tempDir")) folder = vm["tempDir"].as<std::string>();
        apply(loaded, folder);
        mongo::HostLogFmt(mongo::kHostLogInfo, "Config loaded from [%1]", path);
        return true;
    } catch (const std::exception& e) {
        mongo::HostLogFmt(mongo::kHostLogWarning, "Failed to load %1 from file [%2]: %3", kConfigCaption,
                          path, e.what());
        return false;
    }
}

}  // namespace

bool LoadPluginConfig(SPluginConfig& record, const std::string& path) {
    return LoadAndApply(record, path,
                        [&](const SPluginConfig& loaded, const std::optional<std::string>& folder) {
                            record = loaded;
                            if (folder) SetDefaultTempDir(*folder);
                        });
}

bool LoadPluginConfig(const std::string& path) {
    // The record and the folder of one load are stored under one hold of the lock: two reloads at
    // once leave the settings of one of them (every field of the record is set by a load that
    // succeeds), never the record of one file beside the folder of the other.
    return LoadAndApply(GetPluginConfig(), path,
                        [](const SPluginConfig& loaded, const std::optional<std::string>& folder) {
                            shared_settings_t& settings = SharedSettings();
                            const std::lock_guard lock(settings.mutex);
                            settings.record = loaded;
                            if (folder) settings.tempDir = *folder;
                        });
}

}  // namespace mongo
