#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mountutils {

// The system calls that change the mount table. Tests install their own, which answer from a
// script instead of mounting. Both return 0, or -1 with errno set, as the system calls do.
class IMountSysCalls {
public:
    virtual ~IMountSysCalls() = default;
    virtual int Mount(const char* source, const char* target, const char* fsType, unsigned long flags,
                      const void* data) = 0;
    virtual int Umount2(const char* target, int flags) = 0;
};

// The calls in use: the real ones unless a test installed others.
IMountSysCalls& MountSysCalls();
// Installs calls (nullptr puts the real ones back) and returns the previous ones, nullptr for the
// real ones. The calls must outlive every use and be safe for every thread that mounts meanwhile.
IMountSysCalls* SetMountSysCalls(IMountSysCalls* calls) noexcept;

// Runs "mount" and "umount": mountutils::RunCommand unless a test installed another runner.
using mount_program_runner_t =
    std::function<std::string(const std::string& program, const std::vector<std::string>& arguments)>;
std::string RunMountProgram(const std::string& program, const std::vector<std::string>& arguments);
// Installs a runner (an empty one puts RunCommand back) and returns the previous one.
mount_program_runner_t SetMountProgramRunner(mount_program_runner_t runner);

// Runs the program (found on the search path, no shell) with LANG=en_US.UTF-8 and an empty
// standard input, reads its standard output and standard error together and returns the output.
// A non-zero exit is logged on "mnt" and fails with the error output, or with "Failed to run
// command [<command>], exitCode: [<n>]" when there is none; every failure carries "Mountutils:
// failed to run command [<command>].". No time-out: it blocks until the program ends.
std::string RunCommand(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace mountutils
