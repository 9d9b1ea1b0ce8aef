#pragma once

// Byte counts as text for log lines and reports.

#include <cstdint>
#include <string>

// The unit words a size is written with: " KiB", " MiB", " GiB", " TiB", or the shorter
// " Kb", " Mb", " Gb", " Tb" that the appliance reports use.
enum class size_units_t { kib, kb };

// The count divided by 1024^k for the largest k from 1 (KiB) to 4 (TiB) that the count reaches
// (k is 1 below 1 MiB, also below 1 KiB), with two decimals and the unit word: 1536 gives
// "1.50 KiB", 0 gives "0.00 KiB", 5 GiB gives "5.00 GiB". Computed in double precision and rounded
// as printf rounds, so a count just below a unit boundary may read "1024.00" of the smaller unit.
std::string FormatSize(uint64_t bytes, size_units_t units = size_units_t::kib);
