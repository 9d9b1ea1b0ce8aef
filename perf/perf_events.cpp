/*
 * Forwards the free functions to the process-wide manager and turns typed arguments into record
 * payloads. A generic PerfEvent call tests its identifier, gathers pointers to the arguments and
 * passes them to SerializeEventArgs, which lays them out in one buffer and hands it to the manager
 * in a single Write.
 */
#include "perf/perf_events.h"

#include <cstring>
#include <memory>

#include "logging/error_reports.h"

namespace perf {

void EnablePerfLog() noexcept {
    // The exception must be caught here, since one leaving a noexcept function ends the process.
    try {
        CPerfManager::Instance().Enable();
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

void EnablePerfLog(const CAgentOptions& options) noexcept {
    try {
        CPerfManager::Instance().Enable(options);
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

// Asks the manager about the log; the PerfEvent functions consult the event table instead.
bool IsPerfLogEnabled() noexcept {
    return CPerfManager::Instance().IsEnabled();
}

void FlushPerfLog() noexcept {
    CPerfManager::Instance().Flush();
}

// Two passes: the first sums the sizes, the second fills a buffer of exactly that length. Each
// argument takes one type byte plus its data, so the text "ab" with its terminator and an int32
// need 4 + 5 = 9 bytes. No pointer in args may be null.
void SerializeEventArgs(CPerfManager& manager, int id, const std::vector<const CPerfEventArg*>& args) {
    uint64_t total = 0;
    for (const CPerfEventArg* arg : args)
        total += arg->GetSize() + 1;
    std::unique_ptr<unsigned char[]> buffer;
    // Without arguments the buffer stays null and the record is written with size 0.
    if (total > 0) buffer = std::make_unique<unsigned char[]>(total);
    unsigned char* out = buffer.get();
    for (const CPerfEventArg* arg : args) {
        *out++ = static_cast<unsigned char>(arg->GetType());
        std::memcpy(out, arg->GetData(), arg->GetSize());
        out += arg->GetSize();
    }
    manager.Write(id, total, buffer.get());
}

void SerializeEventArgs(int id, const std::vector<const CPerfEventArg*>& args) {
    SerializeEventArgs(CPerfManager::Instance(), id, args);
}

void PerfEvent(int id, const CPerfEventArg& a) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) SerializeEventArgs(id, {&a});
}

void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) SerializeEventArgs(id, {&a, &b});
}

void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b, const CPerfEventArg& c) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) SerializeEventArgs(id, {&a, &b, &c});
}

void PerfEvent(int id, const CPerfEventArg& a, const CPerfEventArg& b, const CPerfEventArg& c,
               const CPerfEventArg& d) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) SerializeEventArgs(id, {&a, &b, &c, &d});
}

void PerfEvent(int id, const std::vector<const CPerfEventArg*>& args) {
    if (IsPerfEventEnabled(static_cast<unsigned>(id))) SerializeEventArgs(id, args);
}

void PerfEvent(int id, const std::list<CPerfEventArg>& args) {
    // Tested before the pointers are gathered, so a disabled event allocates nothing; the pointers
    // refer to the caller's list, whose arguments are not copied.
    if (!IsPerfEventEnabled(static_cast<unsigned>(id))) return;
    std::vector<const CPerfEventArg*> pointers;
    pointers.reserve(args.size());
    for (const CPerfEventArg& arg : args)
        pointers.push_back(&arg);
    SerializeEventArgs(id, pointers);
}

}  // namespace perf
