#pragma once

#include <zlib.h>

#include <string>

// The volumes LVM's own tools made, kept as the gzipped first MiB of each (see
// testdata/make_lvm_fixtures.sh).
namespace lvmtest {

// The unpacked bytes of a fixture, or an empty text when it cannot be read.
inline std::string ReadFixture(const std::string& name) {
    const std::string path = std::string(ZU_SOURCE_DIR) + "/disk/emulation/lvm/testdata/" + name;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string bytes;
    char chunk[65536];
    int got = 0;
    while ((got = gzread(file, chunk, sizeof(chunk))) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    const bool failed = got < 0;
    gzclose(file);
    return failed ? std::string() : bytes;
}

}  // namespace lvmtest
