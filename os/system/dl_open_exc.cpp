/*
 * Turns a CDLOpenExc into a blob of length and text and back again; Deserialize hands the result
 * over by throwing it.
 */
#include "os/system/dl_open_exc.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "io/devices/mem_stream.h"

namespace lin {

namespace {

using blob_stream_t = io::mem_stream_tt<cnt::array_t<char>>;

}  // namespace

exc::exception_blob_ptr_t CDLOpenExc::CSerializer::Serialize(const std::exception& e) const {
    const auto* loaderFailure = dynamic_cast<const CDLOpenExc*>(&e);
    if (loaderFailure == nullptr) return {};
    blob_stream_t stream;
    stream.WriteString(loaderFailure->GetPlainText());
    return stream.GetBuffer();
}

void CDLOpenExc::CSerializer::Deserialize(const exc::exception_blob_ptr_t& blob) const {
    std::string text;
    try {
        if (!blob) throw exc::runtime_exc_t("There is no blob to read.");
        blob_stream_t stream(blob);
        uint32_t length = 0;
        stream >> length;
        // Compared before the resize, so a claim of 4294967295 bytes with 2 behind it fails
        // without allocating.
        if (length > stream.GetRemaining())
            throw exc::runtime_exc_t("The text claims {} bytes where {} remain.", length,
                                     stream.GetRemaining());
        text.resize(length);
        if (length != 0) stream.ReadExactly(text.data(), length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CDLOpenExc: Failed to read the serialized exception.", e);
    }
    // Outside the try block: thrown inside, the rebuilt exception would be caught there and passed
    // on as a read failure with the trace added.
    throw CDLOpenExc(text);
}

}  // namespace lin
