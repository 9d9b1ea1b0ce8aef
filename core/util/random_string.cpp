#include "core/util/random_string.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/time/wall_clock.h"

namespace util {

namespace {

constexpr char kAlphabetText[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kAlphabetSize = sizeof(kAlphabetText) - 1;
static_assert(kAlphabetSize == 62);

// Built while the library loads, as the two users expect their copies.
const std::vector<char> g_randAlphabet(kAlphabetText, kAlphabetText + kAlphabetSize);
const std::string g_engineAlphabet(kAlphabetText, kAlphabetSize);

// Guards g_randSeeded; only the seeding of rand() takes it.
std::mutex g_randSeedMutex;
bool g_randSeeded = false;

// Guards g_seedCounter, which every generator's construction advances.
std::mutex g_engineSeedMutex;
uint32_t g_seedCounter = 0;

// The 32-bit millisecond tick of the wall clock (the clock of the agent's tick counts).
uint32_t TickCountMs() {
    const timeval now = WallClockNowPrecise();
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_usec) / 1000u);
}

}  // namespace

std::string GetRandomString(std::size_t length) {
    {
        const std::lock_guard<std::mutex> lock(g_randSeedMutex);
        if (!g_randSeeded) {
            std::srand(TickCountMs());
            g_randSeeded = true;
        }
    }
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(g_randAlphabet[static_cast<std::size_t>(std::rand()) % kAlphabetSize]);
    }
    return text;
}

CRandomStringGenerator::CRandomStringGenerator() : m_distribution(0, static_cast<int>(kAlphabetSize) - 1) {
    const std::lock_guard<std::mutex> lock(g_engineSeedMutex);
    m_engine.seed(TickCountMs() + g_seedCounter);
    const uint32_t drawn = static_cast<uint32_t>(m_engine());
    g_seedCounter = g_seedCounter + drawn + 1u;
}

std::string CRandomStringGenerator::Generate(std::size_t length) const {
    std::mt19937 engine = m_engine;
    std::uniform_int_distribution<int> distribution = m_distribution;
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(g_engineAlphabet[static_cast<std::size_t>(distribution(engine))]);
    }
    return text;
}

}  // namespace util
