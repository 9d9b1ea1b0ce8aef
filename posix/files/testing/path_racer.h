#pragma once

// Another user beside a creation, at its simplest (header only, for tests): a thread that renames
// entries over one path in a loop, a symbolic link to a third file and then a regular file of its
// own, for a bounded count of rounds. No shim and no timing: whatever the creation does by name
// between its steps meets whatever the racer put there last.

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>

namespace posixtest {

// What the racer's own files hold; a file at the path that starts so is the racer's.
inline const std::string kRacersFile = "the racer's own file";

class path_racer_t {
public:
    // Starts the racer on path, with its spare names in folder; returns once its first rename is done
    // (or the first round failed), so the creation that follows always runs beside it.
    path_racer_t(const std::string& path, const std::string& third, const std::string& folder,
                 int rounds)
        : m_started(1), m_thread([=, this] { Run(path, third, folder, rounds); }) {
        m_started.wait();
    }
    ~path_racer_t() { Stop(); }
    path_racer_t(const path_racer_t&) = delete;
    path_racer_t& operator=(const path_racer_t&) = delete;

    // Whether the racer made all its rounds (or was stopped).
    bool Done() const { return m_done.load(); }
    // Ends the racer and waits for its thread; the number of renames it made.
    int Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_renames.load();
    }

private:
    void Run(const std::string& path, const std::string& third, const std::string& folder, int rounds) {
        const std::string link = folder + "/.racer-link";
        const std::string file = folder + "/.racer-file";
        bool told = false;
        for (int round = 0; round < rounds && !m_stop.load(); ++round) {
            ::unlink(link.c_str());
            if (::symlink(third.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), path.c_str()) == 0)
                ++m_renames;
            if (!told) {
                m_started.count_down();
                told = true;
            }
            std::ofstream(file, std::ios::binary) << kRacersFile;
            if (::rename(file.c_str(), path.c_str()) == 0) ++m_renames;
        }
        if (!told) m_started.count_down();
        m_done.store(true);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_renames{0};
    std::latch m_started;
    std::thread m_thread;
};

}  // namespace posixtest
