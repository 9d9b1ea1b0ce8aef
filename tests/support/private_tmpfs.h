#pragma once

// A small tmpfs mounted for one test in a mount namespace of the test process's own (header only).
// The namespace belongs to the calling thread and the children it starts; the mount never shows
// outside. Tests skip with the reason where mounting is not allowed.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace testsupport {

class PrivateTmpfsTest : public ::testing::Test {
protected:
    // The mount options of the tmpfs ("size=1m" unless a test sets another before SetUp).
    std::string m_options = "size=1m";

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
        m_mountPoint = std::filesystem::canonical(m_dir.Path()).string() + "/mnt";
        std::filesystem::create_directory(m_mountPoint);
        if (::mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, m_options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }

    TempDir m_dir;
    std::string m_mountPoint;
    bool m_mounted = false;
};

}  // namespace testsupport
