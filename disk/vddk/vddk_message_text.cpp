#include "disk/vddk/vddk_message_text.h"

#include <mutex>

#include "core/exc/runtime_exc.h"

namespace disklib::vddk {

namespace {
std::mutex g_converterMutex;
vddk_message_converter_t g_converter;  // guarded by g_converterMutex
}  // namespace

std::string ConvertVddkMessage(const std::string& text) {
    vddk_message_converter_t converter;
    {
        std::lock_guard<std::mutex> lock(g_converterMutex);
        converter = g_converter;
    }
    if (!converter) throw exc::runtime_exc_t("DiskLib VDDK operations not available");
    return converter(text);
}

vddk_message_converter_t SetVddkMessageConverter(vddk_message_converter_t converter) {
    std::lock_guard<std::mutex> lock(g_converterMutex);
    std::swap(g_converter, converter);
    return converter;
}

}  // namespace disklib::vddk
