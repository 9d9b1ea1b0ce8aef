/*
 * Puts a replaceable layer between the mount code and the system. MountSysCalls hands out either
 * the installed object or the real calls, and RunMountProgram does the same for external programs,
 * with RunCommand as the default. Both replacements are process-wide and may be swapped while
 * other threads read them.
 */
#include "os/mount/mount_calls.h"

#include <sys/mount.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/strings.h"
#include "logging/log_section.h"
#include "posix/processes/command_runner.h"

namespace mountutils {
namespace {

class CRealMountSysCalls : public IMountSysCalls {
public:
    int Mount(const char* source, const char* target, const char* fsType, unsigned long flags,
              const void* data) override {
        return ::mount(source, target, fsType, flags, data);
    }
    int Umount2(const char* target, int flags) override { return ::umount2(target, flags); }
};

CRealMountSysCalls g_realCalls;
// Null stands for g_realCalls.
std::atomic<IMountSysCalls*> g_calls{nullptr};

std::mutex g_runnerLock;  // guards g_runner
mount_program_runner_t g_runner;

}  // namespace

IMountSysCalls& MountSysCalls() {
    // Loaded once, so the test for null and the use see the same pointer even if another thread
    // swaps it in between.
    IMountSysCalls* calls = g_calls.load();
    return calls ? *calls : g_realCalls;
}

IMountSysCalls* SetMountSysCalls(IMountSysCalls* calls) noexcept {
    return g_calls.exchange(calls);
}

std::string RunMountProgram(const std::string& program, const std::vector<std::string>& arguments) {
    mount_program_runner_t runner;
    {
        // Copied under the lock but called outside it: a long mount does not hold up other
        // threads, and a runner replaced meanwhile lives on in the copy.
        std::lock_guard lock(g_runnerLock);
        runner = g_runner;
    }
    return runner ? runner(program, arguments) : RunCommand(program, arguments);
}

mount_program_runner_t SetMountProgramRunner(mount_program_runner_t runner) {
    std::lock_guard lock(g_runnerLock);
    return std::exchange(g_runner, std::move(runner));
}

std::string RunCommand(const std::string& program, const std::vector<std::string>& arguments) {
    // Only for messages. The program receives the arguments as a list, so spaces inside one do not
    // split it.
    const std::string command = FormatPlaceholders("%1 %2", {program, JoinStrings(arguments, " ")});
    try {
        posix::SChildProcessParams params =
            posix::SChildProcessParams::ForStdStreams(arguments, logging::default_section);
        // The programs' messages are matched in English whatever the agent's locale.
        params.environment["LANG"] = "en_US.UTF-8";
        // Both streams are read together: a program that fills its error pipe first cannot stall.
        posix::SProcessOutput output = posix::CollectProcessOutput(program, params);
        // A member is not moved implicitly on return; without std::move the whole output would be
        // copied.
        if (output.exitCode == 0) return std::move(output.stdoutText);
        const std::string exitCode = std::to_string(output.exitCode);
        logging::mnt_section.ErrorFmt(
            "Failed to run command [%1], exitCode: [%2], stdOut: [%3], stdErr: [%4]", command, exitCode,
            output.stdoutText, output.stderrText);
        // Thrown inside the try, so the handler below adds the command to it. Exit code 1 with no
        // error output gives "Failed to run command [...], exitCode: [1]" instead.
        if (!output.stderrText.empty()) throw exc::runtime_exc_t(output.stderrText);
        throw exc::runtime_exc_t("Failed to run command [%1], exitCode: [%2]", command, exitCode);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Mountutils: failed to run command [%1].", command, e);
    }
}

}  // namespace mountutils
