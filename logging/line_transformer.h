#pragma once

#include <string>
#include <string_view>

namespace logging {

// Rewrites the text of one log line before it is laid out (for example to mask values).
// Called under the log's mutex; an implementation may be shared between logs.
class ILineTransformer {
public:
    virtual ~ILineTransformer() = default;
    virtual std::string Transform(std::string_view line) const = 0;
};

}  // namespace logging
