#include "plugin/mongo/err_info.h"

#include <memory>

#include "plugin/mongo/host_text.h"

namespace mongo {

ZuErrInfo* MakeErrInfo(int32_t reserved, std::string_view text, int32_t code) {
    auto record = std::make_unique<ZuErrInfo>();
    record->code = code;
    record->reserved = reserved;
    record->message = mongo::MakeHostText(text);
    return record.release();
}

}  // namespace mongo
