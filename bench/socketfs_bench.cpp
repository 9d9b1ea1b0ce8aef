// The socket file system against a raw Unix-socket copy, in one run:
//
//   1 GiB file   OpenFile4Read of a 1 GiB file through a serving process (our serving loop and local
//                service in a forked child) and a read of the whole stream, against a python3 server
//                that sends the same file with sendall in 1 MiB pieces to a client that reads it
//                into memory (room for all of it taken first: our stream, too, ends holding the
//                whole content). MB/s of the median of three runs of each, taken by turns, the ratio
//                of our time over the raw copy's (above 1: slower), and the peak resident memory of
//                each client.
//   small read   ReadFile of a 100-byte file, against a python3 server that answers a 4-byte
//                request with 100 bytes: microseconds per round trip (median of 5 rounds) and ratio.
//
// Each client runs in a child process of its own, so its peak memory is its own; the CPU time of a
// side is its client's and its server's over the client's run (the servers are single processes).
// Its options and their defaults: socketfs_bench --help (its folder needs 1 GiB).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "fs/ops/file_rstream.h"
#include "fs/socketfs/socket_fs_operations.h"
#include "fs/socketfs/socket_fs_server.h"
#include "posix/processes/unix_async_socket.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr size_t kBig = size_t{1} << 30;
constexpr int kSmallCalls = 2000;

const char* const kRawServer = R"PY(
import socket, sys
path, file, mode = sys.argv[1], sys.argv[2], sys.argv[3]
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(path)
srv.listen(4)
open(path + '.ready', 'w').close()
while True:
    s, _ = srv.accept()
    if mode == 'copy':
        with open(file, 'rb') as f:
            while True:
                piece = f.read(1048576)
                if not piece:
                    break
                s.sendall(piece)
    else:
        answer = open(file, 'rb').read()
        while True:
            request = b''
            while len(request) < 4:
                got = s.recv(4 - len(request))
                if not got:
                    break
                request += got
            if len(request) < 4:
                break
            s.sendall(answer)
    s.close()
)PY";

void WriteFile(const std::string& path, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::vector<char> piece(1048576);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 131 + 7);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(piece.size(), size - done);
        if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
        done += n;
    }
    ::close(fd);
}

// What a client child reports: the figure it wrote to the pipe, its peak resident memory in MiB and
// its CPU time.
struct child_run_t {
    double value = -1;
    double peakMiB = 0;
    double cpuSeconds = 0;
};

// Runs f in a child and returns what it reported.
template <class F>
child_run_t InChild(F&& f) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        double value = -1;
        try {
            value = f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "client failed: %s\n", e.what());
        }
        if (::write(pipeFds[1], &value, sizeof(value)) != sizeof(value)) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double value = -1;
    if (::read(pipeFds[0], &value, sizeof(value)) != sizeof(value)) value = -1;
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return {value, static_cast<double>(usage.ru_maxrss) / 1024.0,
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The CPU time a running process has used so far (user + system, from /proc/<pid>/stat).
double CpuOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A client run with its server's CPU time over it added to the client's.
template <class F>
child_run_t WithServer(pid_t server, F&& f) {
    const double before = CpuOf(server);
    child_run_t run = InChild(std::forward<F>(f));
    run.cpuSeconds += CpuOf(server) - before;
    return run;
}

pid_t StartOurServer(const std::string& socketPath, const std::string& root) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            const auto listener = posix::io::CUnixAsyncSocket::CreateServer(socketPath);
            listener->Listen(-1);
            const auto service = boost::make_shared<fslib::socketfs::CLocalSocketFsService>(root);
            for (;;) {
                const auto client = listener->Accept();
                try {
                    fslib::socketfs::ServeSocketFsClient(client, socketPath, service);
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "server failed: %s\n", e.what());
        }
        ::_exit(1);
    }
    return pid;
}

pid_t StartRawServer(const std::string& socketPath, const std::string& file, const char* mode) {
    std::vector<std::string> args = {"python3", "-c", kRawServer, socketPath, file, mode};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start python3");
    return pid;
}

void AwaitSocket(const std::string& marker) {
    // A benchmark may poll: it measures, it does not check.
    while (!std::filesystem::exists(marker))
        ::usleep(10000);
}

int ConnectRaw(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("connect failed");
    return s;
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string base;
    bench::command_line_t line("socketfs_bench",
                               "A 1 GiB file and small reads through the socket file system and its serving "
                               "process, against a\npython3 server and a raw client over a Unix socket.");
    line.TemporaryFolder("--dir", base,
                         "where the files and sockets are made, in a folder of its own; it needs 1 GiB");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const std::string dir = base + "/zu_socketfs_bench_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/root");
    const std::string big = dir + "/root/big.bin", small = dir + "/root/small.bin";
    WriteFile(big, kBig);
    WriteFile(small, 100);

    const std::string ourSocket = dir + "/ours.sock", copySocket = dir + "/copy.sock",
                      pingSocket = dir + "/ping.sock";
    const pid_t ours = StartOurServer(ourSocket, dir + "/root");
    const pid_t copy = StartRawServer(copySocket, big, "copy");
    const pid_t ping = StartRawServer(pingSocket, small, "ping");
    AwaitSocket(copySocket + ".ready");
    AwaitSocket(pingSocket + ".ready");
    while (!std::filesystem::exists(ourSocket))
        ::usleep(10000);

    std::vector<double> ourTimes, rawTimes, ourCpu, rawCpu;
    double ourRss = 0, rawRss = 0;
    const auto ourClient = [&] {
        return WithServer(ours, [&] {
            const auto began = clock_type::now();
            fslib::socketfs::CSocketFsOperations operations("socketfs://" + ourSocket + ";/big.bin");
            const auto stream = operations.OpenFile4Read("socketfs://" + ourSocket + ";/big.bin");
            std::vector<char> piece(1048576);
            size_t total = 0;
            for (size_t n; (n = stream->Read(piece.data(), piece.size())) != 0;)
                total += n;
            if (total != kBig) throw std::runtime_error("short file");
            return bench::SecondsOf(began);
        });
    };
    // The raw client holds the whole content at the end, as our stream does: it takes room for all of
    // it at once (the size is known to both), so that it pays no regrowth of its buffer.
    const auto rawClient = [&] {
        return WithServer(copy, [&] {
            const auto began = clock_type::now();
            const int s = ConnectRaw(copySocket);
            std::vector<char> content;
            content.reserve(kBig + 1048576);
            for (;;) {
                const size_t done = content.size();
                content.resize(done + 1048576);
                const ssize_t n = ::recv(s, content.data() + done, 1048576, 0);
                content.resize(done + static_cast<size_t>(std::max<ssize_t>(n, 0)));
                if (n <= 0) break;
            }
            ::close(s);
            if (content.size() != kBig) throw std::runtime_error("short copy");
            return bench::SecondsOf(began);
        });
    };
    // The rounds take turns, the first client changing from round to round.
    for (int round = 0; round < 3; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                const child_run_t run = ourClient();
                ourTimes.push_back(run.value);
                ourCpu.push_back(run.cpuSeconds);
                ourRss = std::max(ourRss, run.peakMiB);
            } else {
                const child_run_t run = rawClient();
                rawTimes.push_back(run.value);
                rawCpu.push_back(run.cpuSeconds);
                rawRss = std::max(rawRss, run.peakMiB);
            }
        }
    const double ourTime = Median(ourTimes), rawTime = Median(rawTimes);
    std::printf("%-11s %12s %12s %8s %14s %14s %14s %14s\n", "case", "ours", "raw", "ratio", "ours peak RSS",
                "raw peak RSS", "ours CPU", "raw CPU");
    std::printf("%-11s %8.1f MB/s %7.1f MB/s %8.3f %10.0f MiB %10.0f MiB %8.4f s/GiB %8.4f s/GiB\n",
                "1 GiB file", kBig / ourTime / 1e6, kBig / rawTime / 1e6, ourTime / rawTime, ourRss, rawRss,
                Median(ourCpu) / (kBig / 1073741824.0), Median(rawCpu) / (kBig / 1073741824.0));

    const child_run_t ourCall = WithServer(ours, [&] {
        fslib::socketfs::CSocketFsOperations operations("socketfs://" + ourSocket + ";/small.bin");
        std::vector<double> rounds;
        for (int r = 0; r < 5; ++r) {
            const auto began = clock_type::now();
            for (int i = 0; i < kSmallCalls; ++i)
                operations.OpenFile4Read("socketfs://" + ourSocket + ";/small.bin");
            rounds.push_back(bench::SecondsOf(began) / kSmallCalls);
        }
        return Median(rounds);
    });
    const child_run_t rawCall = WithServer(ping, [&] {
        const int s = ConnectRaw(pingSocket);
        std::vector<double> rounds;
        char answer[100];
        for (int r = 0; r < 5; ++r) {
            const auto began = clock_type::now();
            for (int i = 0; i < kSmallCalls; ++i) {
                if (::send(s, "read", 4, 0) != 4) throw std::runtime_error("send failed");
                if (::recv(s, answer, sizeof(answer), MSG_WAITALL) != sizeof(answer))
                    throw std::runtime_error("short answer");
            }
            rounds.push_back(bench::SecondsOf(began) / kSmallCalls);
        }
        ::close(s);
        return Median(rounds);
    });
    // The CPU time of a small read: the client's and its server's over the whole child, setup included,
    // over the 5 rounds' calls.
    constexpr double kCalls = 5.0 * kSmallCalls;
    std::printf("%-11s %9.2f us %9.2f us %8.3f %14s %14s %8.2f us    %8.2f us\n", "small read",
                ourCall.value * 1e6, rawCall.value * 1e6, ourCall.value / rawCall.value, "", "",
                ourCall.cpuSeconds / kCalls * 1e6, rawCall.cpuSeconds / kCalls * 1e6);

    for (const pid_t pid : {ours, copy, ping}) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
