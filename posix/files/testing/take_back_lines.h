#pragma once

// The lines a failed creation or copy adds about what became of its files, as the new-file guard
// words them (header only, for tests).

#include <string>

namespace posixtest {

// The file was removed from path, but is left, emptied, under its other names.
inline std::string LeftEmptyUnderOtherNamesLine(const std::string& path, int otherNames = 1) {
    return "The partly created file [" + path + "] is removed, but the file has " +
           std::to_string(otherNames) + " other name(s): it is left there, empty.";
}

// An older file at path was emptied by the work ("creation", "copy"), and its data went with it.
inline std::string OlderFileEmptiedLine(const std::string& path, const std::string& work) {
    return "The older file at [" + path + "] was emptied by the " + work + ": its data is lost.";
}

// An older file at path was removed by the work; its data is lost, or stays under its other names.
inline std::string OlderFileRemovedLine(const std::string& path, const std::string& work,
                                        int otherNames = 0) {
    if (otherNames == 0)
        return "The older file at [" + path + "] was removed by the " + work + ": its data is lost.";
    return "The older file at [" + path + "] was removed by the " + work + "; its data stays under its " +
           std::to_string(otherNames) + " other name(s).";
}

}  // namespace posixtest
