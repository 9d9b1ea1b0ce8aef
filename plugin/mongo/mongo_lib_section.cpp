#include "plugin/mongo/mongo_lib_section.h"

namespace mongo {

constinit logging::log_section_t mongo_lib_section(logging::bind_on_first_use, "mongo_lib");

}  // namespace mongo
