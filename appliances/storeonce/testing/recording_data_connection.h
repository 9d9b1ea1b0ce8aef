/*
 * Turns most calls into one line of text through Record, which either throws or appends the line
 * to a shared list, so a test can compare the whole sequence in order. No data is moved: reads
 * claim the full size and leave the buffer as it was, and writes do not change objectSize. Answers
 * come from fields a test can set or from constants.
 */
#pragma once

// A data connection that records its calls as text ("Flush", "SeekToClone 150", "OpenSecondary B",
// ...) and fails the calls a test names, for tests of what is built over a connection.

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "appliances/storeonce/data_connection.h"
#include "core/text/encoding.h"

namespace storeoncetest {

class CRecordingDataConnection : public storeonce::IStoreOnceDataConnection {
public:
    std::vector<std::string> calls;
    // Matched against the first word of the recorded text, not the method name: "OpenSecondary"
    // fails OpenSecondarySession, while "SeekToClone 150" matches nothing.
    std::set<std::string> failing;  // call names that throw
    uint64_t flushSize = 150;

    void Flush(uint64_t& size) override {
        // Recording comes first, so a Flush made to fail leaves the caller's size unchanged.
        Record("Flush");
        size = flushSize;
    }
    void Write(uint64_t size, const void*) override { Record("Write " + std::to_string(size)); }
    uint64_t Read(void*, uint64_t size) override {
        Record("Read " + std::to_string(size));
        return size;
    }
    void SeekToRead(uint64_t offset, bool, uint32_t) override {
        Record("SeekToRead " + std::to_string(offset));
    }
    void SeekToWrite(uint64_t offset, bool resize, bool, uint32_t) override {
        Record("SeekToWrite " + std::to_string(offset) + (resize ? " resize" : ""));
    }
    void InsertWIPExtent(uint64_t offset, uint64_t size) override {
        Record("InsertWIPExtent " + std::to_string(offset) + " " + std::to_string(size));
    }
    void CheckWIPExtent(uint64_t& out) override {
        Record("CheckWIPExtent");
        out = 999;
    }
    void GetStatistics(void*) override { Record("GetStatistics"); }
    // The seeks with a result return true each time, so a caller that loops until false needs
    // another way to stop.
    bool SeekToCloneExtents(uint64_t offset, bool, uint8_t) override {
        Record("SeekToClone " + std::to_string(offset));
        return true;
    }
    void OpenSecondarySession(const std::wstring& key) override {
        Record("OpenSecondary " + WideToUtf8(key));
    }
    void CloneExtent(const std::wstring& key, uint64_t offset, uint64_t size) override {
        Record("CloneExtent " + WideToUtf8(key) + " " + std::to_string(offset) + " " + std::to_string(size));
    }
    void CloseSecondarySession(const std::wstring& key) override {
        Record("CloseSecondary " + WideToUtf8(key));
    }
    bool SeekToReadParentExtents(bool, uint32_t) override {
        Record("SeekToReadParent");
        return true;
    }
    uint64_t ReadParentExtent(const std::wstring& key, uint64_t offset, void*, uint64_t size) override {
        Record("ReadParent " + WideToUtf8(key) + " " + std::to_string(offset));
        return size;
    }
    bool SeekToReadOverlappedExtents(bool, uint32_t, uint32_t, uint32_t) override {
        Record("SeekToReadOverlapped");
        return true;
    }
    uint64_t ReadOverlappedExtent(const std::wstring& key, uint64_t offset, void*, uint64_t size) override {
        Record("ReadOverlapped " + WideToUtf8(key) + " " + std::to_string(offset));
        return size;
    }
    // The output argument is left untouched, so the caller sees whatever it held before.
    void CheckParentWIPManifest(const std::wstring& key, uint64_t&) override {
        Record("CheckParentWIP " + WideToUtf8(key));
    }
    // This and the next two methods bypass Record: they leave no entry and cannot be made to fail.
    storeonce::checksum_t VerifyChecksum(uint64_t, uint64_t) override { return {}; }
    uint64_t GetObjectSize() override { return objectSize; }
    std::string GetDescription() override { return "[so-a] S:/f:1"; }

    uint64_t objectSize = 0;

private:
    void Record(const std::string& call) {
        // Without a space, find gives npos and substr keeps the whole text, so "Flush" is its own
        // name.
        const std::string name = call.substr(0, call.find(' '));
        // Thrown before the append, so a failed call is missing from calls.
        if (failing.count(name) != 0) throw std::runtime_error(name + " failed");
        calls.push_back(call);
    }
};

}  // namespace storeoncetest
