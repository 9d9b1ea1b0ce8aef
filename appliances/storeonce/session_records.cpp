#include "appliances/storeonce/session_records.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/store_once_api.h"
#include "core/exc/runtime_exc.h"
#include "core/util/thread_id.h"

namespace storeonce {

namespace {

template <std::size_t N>
uint32_t CopyTerminated(const std::string& text, char (&field)[N]) {
    if (text.size() >= N) throw exc::runtime_exc_t("Failed to copy string");
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return static_cast<uint32_t>(text.size());
}

}  // namespace

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, ::strnlen(field, size));
}

std::string GetSoftwareVersion(const SServerProperties& properties) {
    return FieldText(properties.softwareVersion, sizeof(properties.softwareVersion));
}

std::string GetSerialNumber(const SServerProperties& properties) {
    return FieldText(properties.serialNumber, sizeof(properties.serialNumber));
}

boost::shared_ptr<OSCLT_sSessionLogDescriptorType> MakeSessionLogDescriptor(const CStoreOnceApi& api,
                                                                            const std::string& logFilePath,
                                                                            uint64_t logLevel,
                                                                            uint64_t maxLogFileSize) {
    auto descriptor = boost::make_shared<OSCLT_sSessionLogDescriptorType>();
    std::memset(descriptor.get(), 0, sizeof(OSCLT_sSessionLogDescriptorType));
    descriptor->nameLength =
        CopyTerminated("PID_" + std::to_string(util::GetCurrentThreadId()), descriptor->name);
    const catalyst::SLogLevelRecord level = api.osClt_SessionLogLevel(logLevel);
    std::memcpy(descriptor->level, level.bytes, sizeof(descriptor->level));
    descriptor->pathLength = CopyTerminated(logFilePath, descriptor->path);
    descriptor->maxFileSize = maxLogFileSize;
    return descriptor;
}

}  // namespace storeonce
