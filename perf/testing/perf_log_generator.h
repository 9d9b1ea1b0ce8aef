#pragma once

// Binary logs made by a generator of their own in Python's standard library, written from the
// format (record header '<qIII', then tag bytes and little-endian values), so that the reader is
// not proven only by our own writer.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_command.h"

namespace perftest {

// One record per line: "<tick> <thread tag> <id> <argument>..."; ids may be hexadecimal
// ("0x0401"). Arguments: i:<int32> u:<uint64> b:<int32 as boolean> s:<text> (with its NUL)
// S:<text> (without NUL) t:<file time ticks> x:<hex bytes as they stand> and, as the last word
// only, size:<n> to claim a data size other than the payload's. "cut:<n>" alone on a line keeps
// only the first n bytes of the file.
inline const char* const kPythonLogGenerator = R"py(
import struct, sys
out = bytearray()
for line in sys.stdin.read().splitlines():
    words = line.split(' ')
    if not line.strip():
        continue
    if words[0].startswith('cut:'):
        del out[int(words[0][4:]):]
        continue
    tick, thread, ident = int(words[0], 0), int(words[1], 0), int(words[2], 0)
    payload = bytearray()
    claimed = None
    for word in words[3:]:
        kind, value = word.split(':', 1)
        value = value.replace('\\s', ' ')
        if kind == 'i': payload += bytes([0]) + struct.pack('<i', int(value, 0))
        elif kind == 'u': payload += bytes([1]) + struct.pack('<Q', int(value, 0))
        elif kind == 'b': payload += bytes([2]) + struct.pack('<i', int(value, 0))
        elif kind == 's': payload += bytes([3]) + value.encode() + b'\0'
        elif kind == 'S': payload += bytes([3]) + value.encode()
        elif kind == 't': payload += bytes([4]) + struct.pack('<Q', int(value, 0))
        elif kind == 'x': payload += bytes.fromhex(value)
        elif kind == 'size': claimed = int(value, 0)
    size = len(payload) if claimed is None else claimed
    out += struct.pack('<qIII', tick, ident, size, thread & 0xFFFFFFFF) + payload
open(sys.argv[1], 'wb').write(out)
)py";

// Writes the log described by the lines to path.
inline void GenerateLog(const std::string& path, const std::string& lines) {
    const testsupport::CommandResult result = testsupport::RunPython(kPythonLogGenerator, {path}, lines);
    ASSERT_EQ(0, result.exitCode) << result.err;
}

}  // namespace perftest
