/*
 * Starts a child program with its three standard streams on pipes, feeds its input while
 * collecting both outputs in one poll loop, then reaps it and turns the way it ended into an exit
 * code. Python snippets take the same path, while the PATH search starts no process. The parent
 * must close its copies of the child's pipe ends before the loop, because the loop runs until both
 * outputs reach end of file.
 */
#include "tests/support/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the original descriptors out of the child, which gets just the dup2
        // copies on 0, 1 and 2. Otherwise it would hold the write end of its own input and never
        // see end of file there.
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        for (int f : fd)
            if (f != -1) close(f);
    }
    // The -1 left behind makes a second call and the destructor harmless, and tells the poll loop
    // that this stream is finished.
    void CloseEnd(int i) {
        if (fd[i] != -1) close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty()) throw std::invalid_argument("RunCommand: empty argv");
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
    in.CloseEnd(0);
    out.CloseEnd(1);
    err.CloseEnd(1);

    // Feed input and drain both outputs together so that no side blocks on a full pipe.
    CommandResult result;
    size_t written = 0;
    if (input.empty()) in.CloseEnd(1);
    // A blocking write of a large input would wait for the child to read it all while the child
    // waits for us to drain its output.
    if (in.fd[1] != -1) fcntl(in.fd[1], F_SETFL, fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    while (out.fd[0] != -1 || err.fd[0] != -1) {
        pollfd fds[3];
        int n = 0;
        // Slots shift as streams close: once the input is done, standard output sits at 0 and
        // standard error at 1.
        int idxIn = -1, idxOut = -1, idxErr = -1;
        if (in.fd[1] != -1) { idxIn = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
        if (out.fd[0] != -1) { idxOut = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
        if (err.fd[0] != -1) { idxErr = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // An error event also leads to the write, which then fails with EPIPE and closes the
        // input; with SIGPIPE ignored, this doesn't end the test process.
        if (idxIn >= 0 && fds[idxIn].revents) {
            const ssize_t w = write(in.fd[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            const bool retry = w < 0 && (errno == EAGAIN || errno == EINTR);
            if ((w < 0 && !retry) || written == input.size()) in.CloseEnd(1);
        }
        auto drain = [](Pipe& p, short revents, std::string& to) {
            if (!revents) return;
            char buf[65536];
            const ssize_t r = read(p.fd[0], buf, sizeof buf);
            if (r > 0) to.append(buf, static_cast<size_t>(r));
            else if (r == 0 || errno != EINTR) p.CloseEnd(0);
        };
        if (idxOut >= 0) drain(out, fds[idxOut].revents, result.out);
        if (idxErr >= 0) drain(err, fds[idxErr].revents, result.err);
    }
    in.CloseEnd(1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

CommandResult RunPython(const std::string& code, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{ZU_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, input);
}

bool HaveProgram(const std::string& program) {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    // For "/bin:" the second round starts at 5, equal to the size, and sees an empty last entry,
    // which is skipped.
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace testsupport
