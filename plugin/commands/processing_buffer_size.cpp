#include "plugin/commands/processing_buffer_size.h"

#include "core/exc/runtime_exc.h"
#include "plugin/mongo/connection/mongo_database_connection.h"

namespace mongo {

uint64_t DefaultProcessingBufferSize(int32_t serverMaxBsonObjectSize, uint16_t multiplier) noexcept {
    const int32_t documentSize = serverMaxBsonObjectSize > 0
                                     ? serverMaxBsonObjectSize
                                     : CMongoDatabaseConnection::kDefaultMaxBsonObjectSize;
    // At most 2^31 * 2^16: no overflow in 64 bits.
    return static_cast<uint64_t>(documentSize) * multiplier;
}

void CheckQueueSizes(uint64_t fileChunksMinSize, uint64_t processingBufferSize) {
    if (fileChunksMinSize == 0) throw exc::runtime_exc_t("'fileChunksMinSize' must be larger than 0.");
    if (processingBufferSize <= fileChunksMinSize) {
        throw exc::runtime_exc_t("'processingBufferSize' [%1] must be larger than 'fileChunksMinSize' [%2].",
                                 processingBufferSize, fileChunksMinSize);
    }
}

}  // namespace mongo
