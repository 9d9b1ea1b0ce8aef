#pragma once

#include <cstdint>
#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// A failure that the peer of a remote exchange reported: its text and an optional code.
class CRemoteExc : public exc_base_t {
public:
    explicit CRemoteExc(const std::string& message) : exc_base_t(message) {}
    CRemoteExc(const std::string& message, int32_t code) : exc_base_t(message), m_code(code) {}

    // Rethrowing a stored remote failure keeps its class and code, so that callers can still tell
    // it apart from other failures.
    ZU_EXC_CLONEABLE(CRemoteExc)

    int32_t GetCode() const { return m_code; }

private:
    int32_t m_code = 0;
};

}  // namespace exc
