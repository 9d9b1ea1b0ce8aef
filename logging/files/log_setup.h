#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace logging {

// Connecting the process log to its destination: a log file chosen from a path or a parameter
// string, or standard output. The set-up's own report lines ("LOG: ...", "Error: ...") are
// written into the log as messages once it is open, or wait in its pending list.
//
// Meant for the thread that sets the process up; each call takes the log's lock separately. Two
// set-ups at once would each install a receiver; the last one wins.
//
// The plug-in's road:
//     logging::InitLog(logging::GetDefaultLogPath("orsel_zumongoplg.log"), false, false, true, false);
//     logging::SetLogLimits(15728640, 10);

// Opens the log on the path (standard output for an empty path), sets the debug switch, and
// writes the set-up lines. Opening failures become set-up lines; the log then keeps no receiver.
void InitLog(const std::string& path, bool debug, bool hideSensitive, bool sizeCheck, bool noFollow);

// Opens the paths in order (standard output for an empty list) and installs the receiver with the
// switches; a log file also becomes the signal handlers' log. Returns whether a receiver was
// installed; without one the log is left as it was.
bool OpenLog(const std::list<std::string>& paths, bool hideSensitive, bool sizeCheck, bool noFollow,
             std::list<std::string>& setupLines);

// Splits a comma-separated parameter string: "debug" sets the debug switch, "cleanup" the size
// check, "nofollow" no-follow; "flush", "cout", "cerr" and tokens beginning with "+" or "-" are
// ignored; empty tokens are dropped; anything else is a log path escaped as UnpackLogName undoes.
// Returns whether a path was found. Throws what UnpackLogName throws.
bool ParseLogParams(const std::string& params, std::list<std::string>& paths,
                    std::list<std::string>& setupLines, bool& cleanup, bool& noFollow);
// Opens the log from a parameter string; one without a path opens nothing ("LOG: <error, logs
// disabled>").
void InitLogFromParams(const std::string& params, bool hideSensitive);
// The same; a failure is printed to standard output as "Unable to create log," and its text.
void InitLogFromParamsNoThrow(const std::string& params, bool hideSensitive) noexcept;

// Replaces the log file by a new, empty one of the same path. What is not a file or a link at the
// path (a directory, a device node, a FIFO, a socket) is never removed: it refuses the recreation,
// naming the path and what stands there, and the log keeps writing to it. The new file is made
// exclusively (O_EXCL, no link followed): an entry another user puts at the path once the old file
// went is removed in its turn, never written to. Throws when the old file cannot be removed
// otherwise, or when entries keep taking the path (the log then has no receiver).
void RecreateLog();

// Writes the lines as messages through an unnamed section of the process log.
void WriteSetupLines(const std::list<std::string>& setupLines) noexcept;

// From now on the process log's file is archived at these limits instead of the agent's
// (GetAgentLogLimits, from the agent configuration file): by the size check that runs now, by every
// later one, and when a log file is opened. A size of 0 switches rotation off; a count above 1000,
// taken as unsigned, is served as 1000. A rotation failure of the check made now reaches the
// caller.
void SetLogLimits(std::uint64_t maxSize, int maxCount);

// Silences the process log for the rest of the process.
void StopLog();
bool IsDebugLog();
// The receiver's path; empty without a receiver.
std::string GetLogPath();

// The agent's log folder, "/var/log/orsel" unless replaced (an empty folder restores it); any
// thread.
std::string GetDefaultLogFolder();
void SetDefaultLogFolder(const std::string& folder);
// The folder joined with the file name.
std::string GetDefaultLogPath(const std::string& fileName);
// "/var/log/tqlapi" unless replaced, and a name in it.
std::string GetTqlLogFolder();
void SetTqlLogFolder(const std::string& folder);
std::string GetTqlLogPath(const std::string& fileName);

// Makes the process log archive its file at the size limit, and the worker threads and scope
// traces report to the thread-state registry. Done when the library loads and again by every
// set-up; idempotent.
void InstallLogFileServices() noexcept;

}  // namespace logging
