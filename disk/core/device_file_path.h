#pragma once

#include <string>

namespace disklib::lin {

// The parsed form of "PosixDeviceFile://<devicefile path='...' isAsyncReadEnabled='...'/>".
struct SDeviceFilePath {
    std::string path;
    bool isAsyncReadEnabled = false;
};

// The text begins with "PosixDeviceFile://", letter case ignored.
bool IsDeviceFilePath(const std::string& text);
// "Invalid file device path" without the prefix; every failure inside "Failed to parse device file
// path '<text>'". isAsyncReadEnabled is false when absent.
SDeviceFilePath ParseDeviceFilePath(const std::string& text);

}  // namespace disklib::lin
