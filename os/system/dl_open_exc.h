#pragma once

#include <string>

#include "core/exc/exception_type_serializer.h"
#include "core/exc/runtime_exc.h"

namespace lin {

// A failure of the dynamic loader (dlopen, dlsym, dlclose) with the loader's own explanation.
class CDLOpenExc : public exc::runtime_exc_t {
public:
    CDLOpenExc() = default;
    explicit CDLOpenExc(const std::string& message) : runtime_exc_t(message) {}
    // Formats the message with FormatMessage, errno kept.
    template <class Arg, class... Args>
    CDLOpenExc(const char* format, const Arg& arg, const Args&... args)
        : runtime_exc_t(format, arg, args...) {}

    ZU_EXC_CLONEABLE(CDLOpenExc)

    // The transport form: a little-endian uint32 length N and the N bytes of the plain text (every
    // part, trace parts included, joined by "\n"). The code, the parts and the trace data are not
    // carried: the rebuilt exception has the whole text as its one part and the code 0. No state.
    class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
    public:
        // An empty pointer for any other exception type.
        exc::exception_blob_ptr_t Serialize(const std::exception& e) const override;
        // Throws the rebuilt CDLOpenExc. A blob that is short, or whose length claims more bytes
        // than follow it, fails with the trace "CDLOpenExc: Failed to read the serialized exception."
        // before anything is allocated for the text.
        [[noreturn]] void Deserialize(const exc::exception_blob_ptr_t& blob) const override;
        using exc::exception_type_deserializer_t::Deserialize;
    };
};

}  // namespace lin
