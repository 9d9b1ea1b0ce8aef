#pragma once

#include <string>

namespace logging {

// The name of a log file's numbered sibling, used when the file itself is held by another
// process: the number goes before a ".log" extension (kept as written), after a path ending in
// "." without extension, and otherwise in front of a ".log" that is added. The "." is searched
// in the whole path, folders included:
//   a/b.log -> a/b.1.log   a/b.LOG -> a/b.1.LOG   a/b -> a/b.1.log   a/b. -> a/b.1
//   a/b.txt -> a/b.txt.1.log   d.x/log -> d.x/log.1.log
std::string MakeNumberedLogName(const std::string& path, const std::string& number);
// Number 0 gives the path unchanged.
std::string MakeNumberedLogName(const std::string& path, int number);

}  // namespace logging
