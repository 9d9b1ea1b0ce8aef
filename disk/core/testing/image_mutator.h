#pragma once

// Random edits of disk image bytes for the fuzz loops of the image and partition-table readers
// (header only, not part of the library). Nothing here knows a format: a loop names the fields and
// areas of its format, edits them through the mutator, seals again the checksums that guard them,
// and hands the bytes to the reader. Offsets that fall outside the bytes are skipped, so a loop may
// name fields of structures whose place an earlier edit of the same mutant moved.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace disktest {

class image_mutator_t {
public:
    // The generator of one mutant of a run: the same pair always draws the same edits, so that one
    // mutant can be repeated alone.
    image_mutator_t(uint64_t seed, uint64_t mutant) : m_random(Mix(seed, mutant)) {}

    uint64_t Below(uint64_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_random);
    }
    bool OneIn(uint64_t n) { return Below(n) == 0; }
    template <class T>
    const T& Pick(const std::vector<T>& values) {
        return values[Below(values.size())];
    }

    // A value on an edge that readers test (zero, one, powers of two and their neighbours, the
    // largest values of each integer width), near one of the format's own values (sizes, offsets,
    // counts of the image at hand), or a random one.
    uint64_t Interesting(const std::vector<uint64_t>& own = {}) {
        static const std::vector<uint64_t> kEdges = EdgeValues();
        switch (Below(4)) {
            case 0:
                return Pick(kEdges);
            case 1:
                return m_random();
            default:
                if (own.empty()) return Pick(kEdges);
                return Pick(own) + Pick(std::vector<uint64_t>{0, 0, 1, ~uint64_t{0}, 512, ~uint64_t{511}});
        }
    }

    // Stores value in width bytes (1 to 8) at offset, little- or big-endian.
    static void Store(std::string& bytes, uint64_t offset, unsigned width, uint64_t value, bool bigEndian) {
        if (offset > bytes.size() || width > bytes.size() - offset) return;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes[offset + i] = static_cast<char>(value >> shift);
        }
    }
    static uint64_t Load(const std::string& bytes, uint64_t offset, unsigned width, bool bigEndian) {
        if (offset > bytes.size() || width > bytes.size() - offset) return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
            value |= uint64_t{static_cast<uint8_t>(bytes[offset + i])} << shift;
        }
        return value;
    }

    // One named field set to an interesting value.
    void SetField(std::string& bytes, uint64_t offset, unsigned width, bool bigEndian,
                  const std::vector<uint64_t>& own = {}) {
        Store(bytes, offset, width, Interesting(own), bigEndian);
    }

    // One to four plain edits inside [begin, end): a byte, a bit, a run zeroed or set to 0xFF, a
    // run of random bytes, a run copied from elsewhere in the area.
    void Scribble(std::string& bytes, uint64_t begin, uint64_t end) {
        end = std::min<uint64_t>(end, bytes.size());
        if (begin >= end) return;
        for (int edits = 1 + static_cast<int>(Below(4)); edits > 0; --edits)
            PlainEdit(bytes, begin, end, begin + Below(end - begin), 32);
    }

    // One edit somewhere in [begin, end) of a little-endian structure whose fields are laid out
    // aligned to their width: a 2-, 4- or 8-byte field set to an interesting value, a 4- or 8-byte
    // field moved a little up or down, or a plain edit as Scribble makes them.
    void EditFields(std::string& bytes, uint64_t begin, uint64_t end, const std::vector<uint64_t>& own = {}) {
        end = std::min<uint64_t>(end, bytes.size());
        if (begin >= end) return;
        const uint64_t at = begin + Below(end - begin);
        switch (Below(8)) {
            case 0:
                PutField(bytes, begin, end, at, 2, Interesting(own));
                break;
            case 1:
            case 2:
                PutField(bytes, begin, end, at, 4, Interesting(own));
                break;
            case 3:
                PutField(bytes, begin, end, at, 8, Interesting(own));
                break;
            case 4:
                Nudge(bytes, begin, end, at);
                break;
            default:
                PlainEdit(bytes, begin, end, at, 64);
                break;
        }
    }

private:
    // One plain edit at `at` of the area [begin, end), runs of up to maxRun bytes clipped to it.
    void PlainEdit(std::string& bytes, uint64_t begin, uint64_t end, uint64_t at, uint64_t maxRun) {
        const uint64_t run = std::min<uint64_t>(end - at, 1 + Below(maxRun));
        switch (Below(6)) {
            case 0:
                bytes[at] = static_cast<char>(Below(256));
                break;
            case 1:
                bytes[at] = static_cast<char>(bytes[at] ^ (1u << Below(8)));
                break;
            case 2:
                std::memset(bytes.data() + at, 0, run);
                break;
            case 3:
                std::memset(bytes.data() + at, 0xFF, run);
                break;
            case 4:
                for (uint64_t i = 0; i < run; ++i)
                    bytes[at + i] = static_cast<char>(Below(256));
                break;
            default: {
                const uint64_t from = begin + Below(end - begin);
                std::memmove(bytes.data() + at, bytes.data() + from, std::min(run, end - from));
                break;
            }
        }
    }

    // The field of width bytes that holds `at`, counted from the area's start, when it lies inside.
    static bool FieldAt(uint64_t begin, uint64_t end, uint64_t at, unsigned width, uint64_t& field) {
        field = begin + (at - begin) / width * width;
        return width <= end - field;
    }

    static void PutField(std::string& bytes, uint64_t begin, uint64_t end, uint64_t at, unsigned width,
                         uint64_t value) {
        uint64_t field = 0;
        if (FieldAt(begin, end, at, width, field)) Store(bytes, field, width, value, false);
    }

    // A field moved a little: by one, by a sector, by a page, by a MiB, up or down.
    void Nudge(std::string& bytes, uint64_t begin, uint64_t end, uint64_t at) {
        static const uint64_t kSteps[] = {1, 512, 4096, 1048576};
        const unsigned width = OneIn(2) ? 4 : 8;
        uint64_t field = 0;
        if (!FieldAt(begin, end, at, width, field)) return;
        const uint64_t old = Load(bytes, field, width, false);
        const uint64_t step = kSteps[Below(std::size(kSteps))];
        Store(bytes, field, width, OneIn(2) ? old + step : old - step, false);
    }

    static std::vector<uint64_t> EdgeValues() {
        std::vector<uint64_t> values = {0,
                                        1,
                                        2,
                                        3,
                                        5,
                                        6,
                                        7,
                                        8,
                                        0x7F,
                                        0x80,
                                        0xFF,
                                        0x100,
                                        511,
                                        512,
                                        513,
                                        2047,
                                        2048,
                                        4095,
                                        4096,
                                        4097,
                                        0x7FFF,
                                        0x8000,
                                        65535,
                                        65536,
                                        1048575,
                                        1048576,
                                        1048577,
                                        0x7FFFFFFF,
                                        0x80000000,
                                        0xFFFFFFFE,
                                        0xFFFFFFFF,
                                        0x100000000,
                                        64ull << 40,
                                        0x7FFFFFFFFFFFFFFF,
                                        0x8000000000000000,
                                        ~0ull << 20,
                                        ~0ull << 12,
                                        0xFFFFFFFFFFFFFE00,
                                        ~0ull};
        for (unsigned shift = 21; shift <= 32; ++shift)
            values.push_back(1ull << shift);
        return values;
    }

    // splitmix64 over the pair, so neighbouring mutants draw unrelated streams.
    static uint64_t Mix(uint64_t seed, uint64_t mutant) {
        uint64_t z = seed ^ (mutant + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::mt19937_64 m_random;
};

}  // namespace disktest
