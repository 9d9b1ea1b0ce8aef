#include "plugin/filesys/oplog/mongo_fs_path.h"

#include <charconv>

namespace mongo {

std::string MakeChunkFileName(std::string_view filePrefix, uint64_t chunkIndex) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), chunkIndex);
    (void)ec;  // 20 digits always fit
    std::string name;
    name.reserve(filePrefix.size() + static_cast<std::size_t>(end - digits) + 5);
    name.append(filePrefix).append(digits, end).append(".bson");
    return name;
}

std::string MakeMongoFsPath(EOperationsType type, const guid::guid_t& queueId, std::string_view fileName) {
    const std::string typeText = OperationsTypeToString(type);
    const std::string guidText = queueId.ToUnbracedString();
    std::string path;
    path.reserve(kMongoFsPathPrefix.size() + typeText.size() + guidText.size() + fileName.size() + 2);
    path.append(kMongoFsPathPrefix)
        .append(typeText)
        .append("/")
        .append(guidText)
        .append("/")
        .append(fileName);
    return path;
}

}  // namespace mongo
