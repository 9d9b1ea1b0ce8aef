// A stand-in for the layers below the apartment: records which thread made it, called it and
// destroyed it, lets one operation wait on a latch, and fails operations on request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/exc/runtime_exc.h"
#include "disk/vddk/testing/vddk_test_support.h"
#include "disk/vddk/vddk_api.h"

namespace vddktest {

// Shared with the test, so it outlives the fake (whose destruction it records).
struct SFakeVddkRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::set<uint64_t> threads;
    uint64_t destroyedOn = 0;
    std::string held;  // the operation that waits for Release
    bool waiting = false;
    std::map<std::string, std::function<void()>> failures;

    void Hold(const std::string& operation) {
        std::lock_guard<std::mutex> lock(mutex);
        held = operation;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
        changed.notify_all();
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting; });
    }
    size_t CallsOf(const std::string& operation) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), operation));
    }
};

class CFakeVddkApi : public disklib::vddk::api::IVddkApi {
public:
    using SVddkConnectParams = disklib::vddk::api::SVddkConnectParams;
    using SVddkConnHandle = disklib::vddk::api::SVddkConnHandle;
    using SVddkDiskHandle = disklib::vddk::api::SVddkDiskHandle;
    using SVddkBlock = disklib::vddk::api::SVddkBlock;

    explicit CFakeVddkApi(std::shared_ptr<SFakeVddkRecord> record) : m_record(std::move(record)) {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->threads.insert(ThreadId());
    }
    ~CFakeVddkApi() override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->destroyedOn = ThreadId();
    }

    void PrepareForAccess(const SVddkConnectParams&, const std::string&, int32_t) override {
        Call("PrepareForAccess");
    }
    SVddkConnHandle ConnectEx(const SVddkConnectParams& params, bool, const std::string&,
                              const std::string&) override {
        Call("ConnectEx");
        lastServer = params.serverName;
        return SVddkConnHandle{reinterpret_cast<void*>(0x100)};
    }
    SVddkDiskHandle Open(SVddkConnHandle, const std::string&, uint32_t) override {
        Call("Open");
        return SVddkDiskHandle{reinterpret_cast<void*>(0x200)};
    }
    uint64_t GetDiskSize(SVddkDiskHandle) override {
        Call("GetDiskSize");
        return 1048576;
    }
    std::vector<SVddkBlock> GetAllocatedBlocks(SVddkDiskHandle, uint64_t, uint64_t, uint64_t) override {
        Call("GetAllocatedBlocks");
        return {{1, 2}, {3, 4}};
    }
    std::string GetTransportMode(SVddkDiskHandle) override {
        Call("GetTransportMode");
        return "nbd";
    }
    void Read(SVddkDiskHandle, uint64_t, uint64_t count, void* buffer) override {
        Call("Read");
        std::memset(buffer, 0xAB, count * 512);
    }
    void Write(SVddkDiskHandle, uint64_t, uint64_t count, const void* buffer) override {
        Call("Write");
        written.assign(static_cast<const unsigned char*>(buffer),
                       static_cast<const unsigned char*>(buffer) + count * 512);
    }
    void ReadAsync(SVddkDiskHandle, uint64_t, uint64_t, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        Call("ReadAsync");
        lastAsyncBuffer = buffer;
        task->Complete();
    }
    void WriteAsync(SVddkDiskHandle, uint64_t, uint64_t, const void* buffer,
                    const io::disk::IAsyncIoTask::ptr_t& task) override {
        Call("WriteAsync");
        lastAsyncBuffer = buffer;
        task->Complete();
    }
    bool IsAsyncIoEnabled(SVddkDiskHandle) override {
        Call("IsAsyncIoEnabled");
        return true;
    }
    void Close(SVddkDiskHandle) override { Call("Close"); }
    void Disconnect(SVddkConnHandle) override { Call("Disconnect"); }
    void EndAccess(const SVddkConnectParams&, const std::string&) override { Call("EndAccess"); }
    void Cleanup(const SVddkConnectParams&) override { Call("Cleanup"); }

    // Written on the command thread, read by the test after the call returned.
    std::string lastServer;
    std::vector<unsigned char> written;
    const void* lastAsyncBuffer = nullptr;

private:
    void Call(const std::string& operation) {
        std::function<void()> failure;
        {
            std::unique_lock<std::mutex> lock(m_record->mutex);
            m_record->calls.push_back(operation);
            m_record->threads.insert(ThreadId());
            if (m_record->held == operation) {
                m_record->waiting = true;
                m_record->changed.notify_all();
                m_record->changed.wait(lock, [&] { return m_record->held != operation; });
                m_record->waiting = false;
            }
            auto found = m_record->failures.find(operation);
            if (found != m_record->failures.end()) failure = found->second;
        }
        if (failure) failure();
    }

    std::shared_ptr<SFakeVddkRecord> m_record;
};

}  // namespace vddktest
