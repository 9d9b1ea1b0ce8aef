// The binary form of exceptions is written with the I/O layer's buffer classes; until they are
// linked in, the operations report that they are not available.

#include "core/exc/exc_base.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"

namespace exc {

void exc_base_t::Deserialize(cnt::CBufReader&) {
    throw CNotImplExc("exc_base_t", "Deserialize");
}

void exc_base_t::Serialize(cnt::CBufWriter&) const {
    throw CNotImplExc("exc_base_t", "Serialize");
}

void runtime_exc_t::Deserialize(cnt::CBufReader&) {
    throw CNotImplExc("runtime_exc_t", "Deserialize");
}

void runtime_exc_t::Serialize(cnt::CBufWriter&) const {
    throw CNotImplExc("runtime_exc_t", "Serialize");
}

}  // namespace exc
