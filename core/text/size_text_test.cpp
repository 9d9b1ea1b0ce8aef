/*
 * Checks the size texts against a fixed table and then against a Python script that does the same
 * division. The second test feeds the script one count per line and reads back one line per count
 * holding both unit styles, so reply i belongs to value i.
 */
#include "core/text/size_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/python_oracle.h"

namespace {

TEST(SizeText, FixedCases) {
    struct row_t {
        uint64_t bytes;
        size_units_t units;
        const char* text;
    };
    // With no unit above TiB, 2^50 bytes read as 1024 TiB.
    const row_t rows[] = {
        {0, size_units_t::kib, "0.00 KiB"},        {1, size_units_t::kib, "0.00 KiB"},
        {1536, size_units_t::kib, "1.50 KiB"},     {5ull << 30, size_units_t::kib, "5.00 GiB"},
        {3ull << 40, size_units_t::kb, "3.00 Tb"}, {1ull << 50, size_units_t::kib, "1024.00 TiB"},
        {1536, size_units_t::kb, "1.50 Kb"},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(FormatSize(row.bytes, row.units), row.text) << row.bytes;
}

// Around every unit boundary, in both unit styles, against Python's own rounding of the quotient.
TEST(SizeText, AgreesWithPythonAroundEveryUnitBoundary) {
    std::vector<uint64_t> values;
    for (uint64_t base :
         {uint64_t{0}, uint64_t{1023}, uint64_t{1024}, (uint64_t{1} << 20) - 1, uint64_t{1} << 20,
          (uint64_t{1} << 30) - 1, uint64_t{1} << 30, (uint64_t{1} << 40) - 1, uint64_t{1} << 40,
          uint64_t{1} << 50, uint64_t{1} << 63, ~uint64_t{0}})
        for (int64_t delta : {-1000, -5, -1, 0, 1, 5, 1000})
            values.push_back(base + static_cast<uint64_t>(delta));  // wraps at both ends on purpose
    // Halfway cases of the second decimal: 1.005 KiB and 1.125 KiB.
    for (uint64_t v :
         {uint64_t{1029}, uint64_t{1152}, uint64_t{10245}, uint64_t{1} << 33 | uint64_t{1} << 20})
        values.push_back(v);

    std::string input;
    for (uint64_t v : values)
        input += std::to_string(v) + "\n";
    // The leading [1] keeps counts below 1024 in KiB, and range(1, 5) stops at TiB. Python divides
    // the exact integer and rounds once; converting to double and then dividing by a power of two
    // also rounds only once, so the quotients agree.
    const std::vector<std::string> lines = testsupport::PythonOracle(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    n = int(line)\n"
        "    k = max([1] + [j for j in range(1, 5) if n >= 1024 ** j])\n"
        "    t = f'{n / 1024 ** k:.2f}'\n"
        "    print(t + ' ' + ['KiB', 'MiB', 'GiB', 'TiB'][k - 1] + '|' + t + ' ' + ['Kb', 'Mb', 'Gb', "
        "'Tb'][k - 1])\n",
        input, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const std::vector<std::string> expected = testsupport::SplitFields(lines[i]);
        // The assertion stops the test before a short reply could be indexed out of bounds.
        ASSERT_EQ(expected.size(), 2u) << lines[i];
        EXPECT_EQ(FormatSize(values[i]), expected[0]) << values[i];
        EXPECT_EQ(FormatSize(values[i], size_units_t::kb), expected[1]) << values[i];
    }
}

}  // namespace
