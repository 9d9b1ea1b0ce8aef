#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A private folder for one test, removed with everything in it when the object goes away.
// Tests write only here, never to fixed system paths.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "zu");
    // Below baseDir instead of the default temporary folder (an empty baseDir means the default),
    // for tests that must run on a particular file system.
    TempDir(const std::string& tag, const std::string& baseDir);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

    // Writes a file below the folder (parents created) and returns its full path.
    std::string WriteFile(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::string& path);

}  // namespace testsupport
