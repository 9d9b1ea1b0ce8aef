#pragma once

namespace logging {

// The kind of one write to the log; the sections choose it and the line layout tags it.
enum ELogKind : int {
    LK_INFO = 1,
    LK_MESSAGE = 2,
    LK_WARNING = 3,
    LK_ERROR = 4,
};

}  // namespace logging
