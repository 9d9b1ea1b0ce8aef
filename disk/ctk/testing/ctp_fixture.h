#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace ctktest {

// What a CTP file holds: written by python3's struct module from the documented layout, never by the
// code under test.
struct CtpFixture {
    std::string signature = "CtpFile ";
    uint64_t version = 1;
    uint64_t blockSize = 4096;
    uint64_t trackedSize = 0;
    std::string generation = "00112233-4455-6677-8899-aabbccddeeff";
    int64_t revision = 0;
    std::vector<uint16_t> records;
    bool oddByte = false;                 // one byte after the records that belongs to none
    std::optional<uint64_t> truncatedTo;  // cut or (sparsely) grow the file to this many bytes
};

inline const char* const kCtpWriter = R"(
import os, struct, sys, uuid
fields = dict(line.split('=', 1) for line in sys.stdin.read().splitlines())
head = struct.pack('<8s8xQQQ16sq', fields['sig'].encode('latin-1'), int(fields['version']),
                   int(fields['block']), int(fields['tracked']), uuid.UUID(fields['guid']).bytes,
                   int(fields['revision']))
head += bytes(512 - len(head))
records = [int(r) for r in fields['records'].split()]
data = head + struct.pack('<%dH' % len(records), *records) + (b'\x07' if fields['odd'] == '1' else b'')
with open(sys.argv[1], 'wb') as out:
    out.write(data)
if fields['cut']:
    os.truncate(sys.argv[1], int(fields['cut']))
)";

// Writes the file and returns its path.
inline std::string WriteCtp(const std::string& path, const CtpFixture& f) {
    std::string records;
    for (uint16_t r : f.records)
        records += std::to_string(r) + " ";
    const std::string input = "sig=" + f.signature + "\nversion=" + std::to_string(f.version) +
                              "\nblock=" + std::to_string(f.blockSize) +
                              "\ntracked=" + std::to_string(f.trackedSize) + "\nguid=" + f.generation +
                              "\nrevision=" + std::to_string(f.revision) + "\nrecords=" + records +
                              "\nodd=" + (f.oddByte ? "1" : "0") +
                              "\ncut=" + (f.truncatedTo ? std::to_string(*f.truncatedTo) : "") + "\n";
    const auto result = testsupport::RunPython(kCtpWriter, {path}, input);
    if (result.exitCode != 0) throw std::runtime_error("the CTP writer failed: " + result.err);
    return path;
}

}  // namespace ctktest
