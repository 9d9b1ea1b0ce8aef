#pragma once

#include <algorithm>
#include <boost/endian/conversion.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Edits of little-endian image structures for the fuzz tests: one field or byte run of a given
// area is changed at a time, mostly to values that sit on the edges readers test (zero, one, powers
// of two and their neighbours, the largest values, values the caller knows matter to its format).
// The caller stamps checksums again afterwards where the format keeps them.
namespace disktest {

class byte_mutator_t {
public:
    byte_mutator_t(std::mt19937_64& random, std::vector<uint64_t> extraValues)
        : m_random(random), m_values(EdgeValues()) {
        m_values.insert(m_values.end(), extraValues.begin(), extraValues.end());
    }

    uint64_t Below(uint64_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_random);
    }
    bool OneIn(uint64_t n) { return Below(n) == 0; }
    uint64_t AnyValue() { return m_values[Below(m_values.size())]; }

    // One edit somewhere in [offset, offset + length) of bytes (clipped to the bytes); fields are
    // taken aligned to their width, as image structures lay them out.
    void EditArea(std::string& bytes, uint64_t offset, uint64_t length) {
        if (offset >= bytes.size() || length == 0) return;
        length = std::min<uint64_t>(length, bytes.size() - offset);
        const uint64_t at = offset + Below(length);
        switch (Below(8)) {
            case 0:
                bytes[at] = static_cast<char>(Below(256));
                break;
            case 1:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << Below(8)));
                break;
            case 2:
                PutField(bytes, offset, length, at, 2, AnyValue());
                break;
            case 3:
            case 4:
                PutField(bytes, offset, length, at, 4, AnyValue());
                break;
            case 5:
                PutField(bytes, offset, length, at, 8, AnyValue());
                break;
            case 6:
                NudgeField(bytes, offset, length, at);
                break;
            default: {
                const uint64_t run = std::min<uint64_t>(1 + Below(64), offset + length - at);
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), run, OneIn(2) ? '\0' : '\xff');
                break;
            }
        }
    }

    // A width-byte little-endian value at the aligned field around at, when it lies in the area.
    static void PutField(std::string& bytes, uint64_t offset, uint64_t length, uint64_t at, unsigned width,
                         uint64_t value) {
        const uint64_t field = offset + (at - offset) / width * width;
        if (field + width > offset + length || field + width > bytes.size()) return;
        auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + field;
        switch (width) {
            case 2:
                boost::endian::store_little_u16(p, static_cast<uint16_t>(value));
                break;
            case 4:
                boost::endian::store_little_u32(p, static_cast<uint32_t>(value));
                break;
            default:
                boost::endian::store_little_u64(p, value);
                break;
        }
    }

private:
    // A field moved a little: by one, by a sector, by a MiB, up or down.
    void NudgeField(std::string& bytes, uint64_t offset, uint64_t length, uint64_t at) {
        static const uint64_t kSteps[] = {1, 512, 4096, 1048576};
        const unsigned width = OneIn(2) ? 4 : 8;
        const uint64_t field = offset + (at - offset) / width * width;
        if (field + width > offset + length || field + width > bytes.size()) return;
        auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + field;
        const uint64_t old =
            width == 4 ? boost::endian::load_little_u32(p) : boost::endian::load_little_u64(p);
        const uint64_t step = kSteps[Below(std::size(kSteps))];
        PutField(bytes, offset, length, at, width, OneIn(2) ? old + step : old - step);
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
                                        0x7f,
                                        0x80,
                                        0xff,
                                        0x100,
                                        511,
                                        512,
                                        513,
                                        4095,
                                        4096,
                                        4097,
                                        65535,
                                        65536,
                                        1048575,
                                        1048576,
                                        1048577,
                                        2047,
                                        2048,
                                        0x7fffffff,
                                        0x80000000,
                                        0xffffffff,
                                        0x100000000ull,
                                        0x7fffffffffffffffull,
                                        0x8000000000000000ull,
                                        ~0ull,
                                        ~0ull - 4095,
                                        ~0ull << 12,
                                        ~0ull << 20,
                                        64ull << 40};
        for (unsigned shift = 21; shift <= 32; ++shift)
            values.push_back(1ull << shift);
        return values;
    }

    std::mt19937_64& m_random;
    std::vector<uint64_t> m_values;
};

}  // namespace disktest
