#include "fs/ops/write_request.h"

#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace fslib {

void ThrowUnsupportedWriteMode(uint32_t mode) {
    // The text numbers its placeholder from zero, which the message formatter leaves alone.
    throw exc::runtime_exc_t(ReplaceAll("Unsupported write mode '{0}'", "{0}", ToString(mode)));
}

}  // namespace fslib
