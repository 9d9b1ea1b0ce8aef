#pragma once

#include <cstdint>
#include <string>

#include "core/exc/exc_base.h"

namespace storeonce {

// A failed call of the Catalyst client library. Its first line is the library's own text for the
// number and ". Err: " with the number, so every report shows what the appliance side said; the
// caller's message follows. Building one asks the library for the text (through the library
// context, whose mutex must therefore not be held), and falls back to "n/a" after a warning.
class storeonce_exc_t : public exc::exc_base_t {
public:
    storeonce_exc_t() = default;
    explicit storeonce_exc_t(int32_t code);
    storeonce_exc_t(int32_t code, const std::string& message);
    storeonce_exc_t(int32_t code, const char* message);
    // Rebuilt from the transport form that Serialize writes.
    explicit storeonce_exc_t(cnt::CBufReader& reader);

    ZU_EXC_CLONEABLE(storeonce_exc_t)
    void Deserialize(cnt::CBufReader& reader) override;
    void Serialize(cnt::CBufWriter& writer) const override;

    int32_t GetErrorCode() const { return m_code; }

private:
    void Initialize(int32_t code);

    int32_t m_code = 0;
};

// The library's text for the number, or "n/a" (after the warning "Failed to get error description
// for error code [<code>].") when the library cannot be had or has no text for it.
std::string GetErrorDescription(int32_t code);

}  // namespace storeonce
