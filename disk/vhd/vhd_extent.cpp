/*
 * Builds the path of an extent file from the path of the base file: "disk.vhd" gives "disk.", and
 * number 3 then gives "disk.v03".
 */
#include "disk/vhd/vhd_extent.h"

#include "core/exc/runtime_exc.h"

namespace disklib::vhd {

std::wstring GetExtentBaseName(const std::wstring& fullPath) {
    const size_t dot = fullPath.rfind(L'.');
    if (dot == std::wstring::npos) throw exc::runtime_exc_t("invalid disk image filename");
    return fullPath.substr(0, dot + 1);
}

std::wstring GetExtentFileName(const std::wstring& baseName, int number) {
    return baseName + (number < 10 ? L"v0" : L"v") + std::to_wstring(number);
}

}  // namespace disklib::vhd
