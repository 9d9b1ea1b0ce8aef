#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/exc/exc_base.h"
#include "tests/support/failure_of.h"

namespace testsupport {

// The failure of `action` as its plain message parts and those trace parts that begin with
// `tracePrefix` (the context lines of one class, say "CDateTime:"), one per line, leaving out
// stack frames and other traces; kNoFailure when nothing is thrown. A failure that is not one of
// ours comes back as "foreign failure: <what>".
inline std::string FailureLines(const std::function<void()>& action, const std::string& tracePrefix) {
    try {
        action();
    } catch (const exc::exc_base_t& e) {
        std::string text;
        for (const exc::message_part_t& part : e.GetMessageParts()) {
            if (part.isTrace && part.text.rfind(tracePrefix, 0) != 0) continue;
            text += (text.empty() ? "" : "\n") + part.text;
        }
        return text;
    } catch (const std::exception& e) {
        return std::string("foreign failure: ") + e.what();
    }
    return kNoFailure;
}

}  // namespace testsupport
