#include "plugin/mongo/host_text.h"

#include <cstring>

namespace mongo {

char* MakeHostText(std::string_view text, uint64_t* pSize) {
    char* copy = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    if (pSize) *pSize = text.size();
    return copy;
}

}  // namespace mongo
