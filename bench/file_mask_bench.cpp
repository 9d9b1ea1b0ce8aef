// File masks against glibc's fnmatch with FNM_CASEFOLD doing the same matching, as ratios in one run.
//
// One million generated names (paths of one to three levels, mixed case, five extensions) against
// five masks: ours is CFileMaskSet::MatchFile on the names as wide texts and as UTF-8 texts (which
// it converts first); glibc's side calls fnmatch(mask, name, FNM_CASEFOLD) for each mask until one
// matches. Both sides must count the same matches. Ratio = ours / glibc: below 1 means faster.

#include <fnmatch.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "core/text/encoding.h"
#include "core/text/file_mask.h"

namespace {

std::vector<std::string> GenerateNames(size_t count) {
    static const char* const kDirectories[] = {"Data", "tmp", "logs", "Reports/2024", "home/user/tmp"};
    static const char* const kStems[] = {"report_2024_q", "DATA_", "data_", "Readme", "x"};
    static const char* const kExtensions[] = {".txt", ".LOG", ".bin", ".pdf", ".Doc"};
    std::mt19937 random(1);
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string name = kDirectories[random() % 5];
        name += "/";
        name += kStems[random() % 5];
        name += std::to_string(random() % 100);
        name += kExtensions[random() % 5];
        names.push_back(std::move(name));
    }
    return names;
}

volatile uint64_t g_sink = 0;  // keeps the results alive

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line("file_mask_bench",
                               "CFileMaskSet::MatchFile of one million generated names, as wide and as UTF-8 "
                               "texts, against\nglibc's fnmatch with FNM_CASEFOLD over the same five masks.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const std::string maskText = "*.txt;*.LOG;*data_??.bin;*/tmp/*;*report*2024*.pdf";
    const util::CFileMaskSet set(maskText);
    std::vector<std::string> narrowMasks;
    for (const util::SFileMask& mask : set.GetFileMasks())
        narrowMasks.push_back(WideToUtf8(mask.lower));

    const std::vector<std::string> names = GenerateNames(1000000);
    std::vector<std::wstring> wideNames;
    wideNames.reserve(names.size());
    for (const std::string& name : names)
        wideNames.push_back(Utf8ToWide(name));

    uint64_t oursWide = 0;
    uint64_t oursUtf8 = 0;
    uint64_t glibc = 0;
    const auto runWide = [&] {
        oursWide = 0;
        for (const std::wstring& name : wideNames)
            oursWide += set.MatchFile(name);
        g_sink = g_sink + oursWide;
    };
    const auto runUtf8 = [&] {
        oursUtf8 = 0;
        for (const std::string& name : names)
            oursUtf8 += set.MatchFile(name);
        g_sink = g_sink + oursUtf8;
    };
    const auto runGlibc = [&] {
        glibc = 0;
        for (const std::string& name : names) {
            for (const std::string& mask : narrowMasks) {
                if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
                    ++glibc;
                    break;
                }
            }
        }
        g_sink = g_sink + glibc;
    };
    const auto [wideSeconds, utf8Seconds, glibcSeconds] =
        bench::MedianCallTimesByTurns(3, std::chrono::milliseconds(0), runWide, runUtf8, runGlibc);

    std::printf("masks: %s; names: %zu; matches: ours %llu (wide), %llu (UTF-8), glibc %llu\n",
                maskText.c_str(), names.size(), static_cast<unsigned long long>(oursWide),
                static_cast<unsigned long long>(oursUtf8), static_cast<unsigned long long>(glibc));
    std::printf("%-26s %10s %8s %10s\n", "side", "ms", "ratio", "CPU ms");
    const auto row = [&](const char* side, const bench::call_time_t& t) {
        std::printf("%-26s %10.1f %8.3f %10.1f\n", side, t.seconds * 1e3, t.seconds / glibcSeconds.seconds,
                    t.cpuSeconds * 1e3);
    };
    row("MatchFile (wide names)", wideSeconds);
    row("MatchFile (UTF-8 names)", utf8Seconds);
    row("fnmatch FNM_CASEFOLD", glibcSeconds);
    return oursWide == glibc && oursUtf8 == glibc ? 0 : 1;
}
