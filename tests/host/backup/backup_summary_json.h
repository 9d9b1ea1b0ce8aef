#pragma once

#include <string>

#include "tests/host/backup/oplog_backup_run.h"

namespace testhost {

// The summary of a backup as JSON, as tests/demo/verify_oplog_files.py reads it: the folder, the
// files in order with their statistics, bytes, documents, seconds, first and last timestamps and
// the number of warnings.
std::string BackupSummaryJson(const backup_run_result_t& run, const std::string& folder);

}  // namespace testhost
