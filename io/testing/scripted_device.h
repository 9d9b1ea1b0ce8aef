#pragma once

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "io/devices/io_dev.h"

namespace iotest {

// A device for tests: serves reads from a fixed text and records every write. Faults are injected
// per call: a cap on the bytes a call moves (a short count), and a number of calls before writes
// start to throw or to take nothing.
class ScriptedDevice : public io::io_dev_t, public io::closeable_dev_t {
public:
    explicit ScriptedDevice(std::string readable = "") : m_readable(std::move(readable)) {}

    size_t Read(void* buf, size_t size) override {
        log.push_back("read " + std::to_string(size));
        const size_t count = std::min({size, readCap, m_readable.size() - m_readPos});
        std::memcpy(buf, m_readable.data() + m_readPos, count);
        m_readPos += count;
        return count + readExtra;
    }

    size_t Write(const void* buf, size_t size) override {
        log.push_back("write " + std::to_string(size));
        writeSizes.push_back(size);
        if (writesBeforeFailure == 0) throw exc::runtime_exc_t("inner write failed");
        if (writesBeforeFailure > 0) --writesBeforeFailure;
        if (takeNothing) return 0;
        const size_t count = std::min(size, writeCap);
        written.append(static_cast<const char*>(buf), count);
        return count;
    }

    void Close() override {
        log.push_back("close");
        ++closeCount;
        if (failClose) throw exc::runtime_exc_t("inner close failed");
    }

    std::string written;
    std::vector<size_t> writeSizes;
    std::vector<std::string> log;
    size_t writeCap = static_cast<size_t>(-1);
    size_t readCap = static_cast<size_t>(-1);
    size_t readExtra = 0;          // added to every read count (a device that claims too much)
    int writesBeforeFailure = -1;  // -1: never fail
    bool takeNothing = false;
    bool failClose = false;
    int closeCount = 0;

private:
    std::string m_readable;
    size_t m_readPos = 0;
};

}  // namespace iotest
