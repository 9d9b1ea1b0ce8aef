#include "tests/host/backup/backup_summary_json.h"

#include <cstdio>

namespace testhost {
namespace {

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string BackupSummaryJson(const backup_run_result_t& run, const std::string& folder) {
    std::string json = "{\"folder\": " + JsonText(folder) + ", \"files\": [";
    for (size_t i = 0; i < run.stats.size(); ++i) {
        const result_file_info_t& file = run.stats[i];
        json += std::string(i ? ", " : "") + "{\"name\": " + JsonText(file.name) +
                ", \"index\": " + std::to_string(file.index) + ", \"size\": " + std::to_string(file.size) +
                ", \"begin_ts\": " + std::to_string(file.beginTs) +
                ", \"end_ts\": " + std::to_string(file.endTs) + "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", run.totals.seconds);
    json += "], \"bytes\": " + std::to_string(run.totals.bytes) +
            ", \"documents\": " + std::to_string(run.totals.documents) + ", \"seconds\": " + seconds +
            ", \"first_ts\": " + std::to_string(run.stats.empty() ? 0 : run.stats.front().beginTs) +
            ", \"last_ts\": " + std::to_string(run.lastTs) +
            ", \"warnings\": " + std::to_string(run.queue.warnings.size()) + "}\n";
    return json;
}

}  // namespace testhost
