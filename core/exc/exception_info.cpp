/*
 * Turns a caught std::exception into what a handler needs after or outside the catch, using a
 * dynamic_cast to tell the library's own exceptions from foreign ones.
 */
#include "core/exc/exception_info.h"

#include <boost/make_shared.hpp>
#include <string_view>

#include "core/exc/runtime_exc.h"

namespace exc {

boost::shared_ptr<exc_base_t> ToExcBase(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const exc_base_t*>(&e)) return ours->Clone();
    return boost::make_shared<runtime_exc_t>(std::string(e.what()));
}

uint64_t GetThrowingThreadId(const std::exception& e) noexcept {
    const auto* ours = dynamic_cast<const exc_base_t*>(&e);
    return ours ? ours->GetThreadId() : 0;
}

std::string GetUserMessage(const std::exception& e) {
    const std::string_view text = e.what();
    std::string result;
    size_t start = 0;
    // For " a\r\n--tr:b\nc" the lines are " a", an empty one between "\r" and "\n", "--tr:b" and
    // "c", which gives "a. c.". The last line ends at the text's size, so start becomes size + 1
    // and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
            if (!line.starts_with("--tr:")) {
                if (!result.empty()) result += ' ';
                result += line;
                if (line.back() != '.') result += '.';
            }
        }
        start = end + 1;
    }
    return result;
}

}  // namespace exc
