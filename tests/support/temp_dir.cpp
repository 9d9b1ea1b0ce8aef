/*
 * Makes a uniquely named folder, writes files below it, and deletes the whole tree when the object
 * is destroyed; a separate helper reads any file back as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& tag) : TempDir(tag, std::string()) {}

TempDir::TempDir(const std::string& tag, const std::string& baseDir) {
    const char* base = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset, so the folder then goes below /tmp.
    const std::string folder = !baseDir.empty() ? baseDir : std::string(base && *base ? base : "/tmp");
    std::string pattern = folder + "/" + tag + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in a
    // null byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a linked directory is skipped; otherwise the mode of a folder
        // outside this tree would change.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
    const auto full = m_path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + full.string());
    return full.string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
