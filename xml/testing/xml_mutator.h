/*
 * Makes repeatable random damage to a text and runs a caller's check in a timed loop. One
 * generator, seeded once per mutator, feeds every random choice, so the same seed with the same
 * calls in the same order yields the same texts on one standard library. The loop does not create
 * a mutator: the caller seeds one and uses it from the loop body.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Random mutation of XML texts for the fuzz loops of the XML readers. A loop runs for
// ZU_FUZZ_SECONDS seconds (2 unless set; scripts/fuzz-xml runs it longer) from the seed
// ZU_FUZZ_SEED (fixed unless set; a failing run prints the seed to repeat it).
namespace xmlpp::xmltest {

inline double FuzzSeconds() {
    const char* text = std::getenv("ZU_FUZZ_SECONDS");
    // atof gives 0 for text that is not a number, so that and a negative value both fall back to 2
    // seconds; 0.5 is accepted.
    const double seconds = text == nullptr ? 0 : std::atof(text);
    return seconds > 0 ? seconds : 2.0;
}

inline uint64_t FuzzSeed() {
    const char* text = std::getenv("ZU_FUZZ_SEED");
    // Read as decimal; text with no leading number gives seed 0, not the fixed seed.
    if (text != nullptr) return std::strtoull(text, nullptr, 10);
    // The normal test run is repeatable; scripts/fuzz-xml picks fresh seeds for longer runs.
    return 20261217;
}

class xml_mutator_t {
public:
    explicit xml_mutator_t(uint64_t seed) : m_random(seed) {}

    // One to four edits: a byte changed, a markup piece inserted, a run deleted or repeated, or
    // the text cut.
    std::string Mutate(std::string text) {
        const int edits = 1 + Below(4);
        for (int i = 0; i < edits; ++i)
            Edit(text);
        return text;
    }

    // The bound must be at least 1, since an empty range is undefined for the distribution; that
    // is why the edits test for empty text first.
    int Below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }

private:
    void Edit(std::string& text) {
        static const std::vector<std::string> kPieces = {"<",
                                                         ">",
                                                         "/>",
                                                         "</",
                                                         "&",
                                                         "&#x",
                                                         "&#",
                                                         ";",
                                                         "\"",
                                                         "'",
                                                         "=",
                                                         "]]>",
                                                         "<![CDATA[",
                                                         "<!--",
                                                         "-->",
                                                         "<?",
                                                         "?>",
                                                         "<!DOCTYPE",
                                                         "\n",
                                                         "\t",
                                                         "~",
                                                         "~c",
                                                         "~n",
                                                         "~z",
                                                         "\n\n",
                                                         "Item",
                                                         "EPqxArgs",
                                                         "EStringArray",
                                                         "PQXCommandArgs",
                                                         " ",
                                                         "\xC3",
                                                         "\xFF",
                                                         "&lt;",
                                                         "&amp;",
                                                         "key",
                                                         "value",
                                                         "type"};
        // One past the last byte is allowed, so an insert can append: for abc the position is 0 to
        // 3. The casts to int need a text shorter than 2 GiB.
        const int position = text.empty() ? 0 : Below(static_cast<int>(text.size()) + 1);
        switch (Below(6)) {
            case 0:
                // Draws its own index, because the position may lie one past the end.
                if (!text.empty()) text[Below(static_cast<int>(text.size()))] = static_cast<char>(Below(256));
                break;
            case 1:
                text.insert(position, kPieces[Below(static_cast<int>(kPieces.size()))]);
                break;
            case 2:
                // The count is clipped at the end of the text, and at the very end nothing is
                // removed.
                text.erase(position, 1 + Below(8));
                break;
            case 3:
                // At the end there is nothing to repeat. In abcdef, position 2 and length 3 give
                // abcdecdef.
                if (position < static_cast<int>(text.size()))
                    text.insert(position, text.substr(position, 1 + Below(32)));
                break;
            case 4:
                // The position never exceeds the size, so this only shortens; 0 leaves an empty
                // text.
                text.resize(position);
                break;
            default:
                // The count-and-character form keeps the NUL byte; as a C string in the piece list
                // it would become an empty piece.
                text.insert(position, 1, '\0');
                break;
        }
    }

    // Each draw advances this state, so adding or reordering draws changes what a seed produces.
    std::mt19937_64 m_random;
};

// Runs body(iteration) until the fuzz time is spent.
template <class Body>
uint64_t RunFuzzLoop(Body body) {
    // The steady clock ignores changes of the system time. The limit is tested only between calls,
    // so a slow body overruns it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
    uint64_t iterations = 0;
    while (std::chrono::steady_clock::now() < end)
        body(iterations++);
    return iterations;
}

}  // namespace xmlpp::xmltest
