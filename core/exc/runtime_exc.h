#pragma once

#include <concepts>
#include <cstdint>
#include <string>

#include "core/exc/exc_base.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace exc {

namespace detail {
// True when the text holds a "%N" or "{}" placeholder.
bool HasPlaceholder(const char* text) noexcept;
// The format as a view; a null pointer reads as "<null>".
std::string_view FormatView(const char* format) noexcept;
}  // namespace detail

// The ordinary failure: a message and a signed 32-bit error code (0 unless given).
class runtime_exc_t : public exc_base_t {
public:
    runtime_exc_t() = default;
    explicit runtime_exc_t(const std::string& message);
    explicit runtime_exc_t(const char* message);
    runtime_exc_t(const std::string& message, int32_t code);

    // Formats the message with FormatMessage, errno kept. A message with a code is given as
    // (std::string, int); given as a C string followed by one int, the int is the code when the
    // text holds no placeholder, so both runtime_exc_t(record->message, record->code) and
    // runtime_exc_t("Slot %1 is busy.", slot) mean what they say.
    template <class Arg, class... Args>
    runtime_exc_t(const char* format, const Arg& arg, const Args&... args) {
        util::errno_keeper_t keepErrno;
        if constexpr (sizeof...(Args) == 0 && std::same_as<Arg, int32_t>) {
            if (!detail::HasPlaceholder(format)) {
                AddMessage(std::string(detail::FormatView(format)));
                m_code = arg;
                return;
            }
        }
        AddMessage(FormatMessage(detail::FormatView(format), arg, args...));
    }

    ZU_EXC_CLONEABLE(runtime_exc_t)
    void Deserialize(cnt::CBufReader& reader) override;
    void Serialize(cnt::CBufWriter& writer) const override;

    int32_t GetErrorCode() const { return m_code; }
    void SetErrorCode(int32_t code) { m_code = code; }

private:
    int32_t m_code = 0;
};

}  // namespace exc
