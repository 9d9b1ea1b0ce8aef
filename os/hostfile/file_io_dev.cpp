/*
 * Turns the open mode and the size of a new file into text, which hosted_file_dev_t puts in error
 * messages.
 */
#include "os/hostfile/file_io_dev.h"

#include "core/text/number_text.h"

namespace io::file {

std::string FileCreateModeToString(EFileCreateMode mode) {
    switch (mode) {
        case EOpenExisting:
            return "EOpenExisting";
        case EOpenAlways:
            return "EOpenAlways";
        case ECreateAlways:
            return "ECreateAlways";
        case ECreateNew:
            return "ECreateNew";
    }
    // Reached when an integer cast to the enum matches no enumerator, so 7 gives "EFileCreateMode:
    // 7".
    return "EFileCreateMode: " + std::to_string(static_cast<int32_t>(mode));
}

std::string FileSizeToString(const file_template_t& tmpl) {
    return "file size: " + ToGroupedString(tmpl.GetSize());
}

}  // namespace io::file
