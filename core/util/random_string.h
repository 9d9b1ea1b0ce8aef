#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace util {

// `length` characters of the 62 digits and ASCII letters (0-9, a-z, A-Z), each chosen by the C
// library's rand() modulo 62. The first call seeds rand() from the millisecond tick of the wall
// clock (once per process, under a lock); the draws take no lock and share rand()'s process-wide
// state with any other user of it. Any thread.
std::string GetRandomString(std::size_t length);

// A private Mersenne Twister, seeded from the millisecond tick plus a process-wide counter that
// every construction advances, so two generators made in the same millisecond still differ.
// Generate draws from a copy of the engine and leaves the generator unchanged: it gives the same
// text on every call, and a shorter length gives a prefix of a longer one. One thread at a time.
class CRandomStringGenerator {
public:
    CRandomStringGenerator();

    std::string Generate(std::size_t length) const;

private:
    std::mt19937 m_engine;
    std::uniform_int_distribution<int> m_distribution;
};

}  // namespace util
