#include "core/exc/exception_type_serializer.h"

#include "core/exc/not_impl_exc.h"

namespace exc {

void exception_type_deserializer_t::Deserialize(const exception_blob_ptr_t&,
                                                boost::shared_ptr<exc_base_t>&) const {
    throw CNotImplExc("exception_type_deserializer_t", "Deserialize");
}

}  // namespace exc
