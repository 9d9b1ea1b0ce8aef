#pragma once

// The test side of the Catalyst stand-in: opens the library instance that the wrapper loads from
// the same folder (the loader shares one instance per file) and drives it through its control
// functions. Header only; used by the StoreOnce tests.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/catalyst/standin_control.h"

namespace catalysttest {

// The build folder of a stand-in variant: "standin" (every entry point) or "no_blackout".
inline std::string StandInFolder(const std::string& variant = "standin") {
    return std::string(ZU_BINARY_DIR) + "/tests/catalyst/" + variant;
}

struct SStandInCall {
    std::string name;
    uint64_t threadId;
};

// Made and used on the test's thread; the stand-in itself may be called from any thread.
class CCatalystStandIn {
public:
    explicit CCatalystStandIn(const std::string& folder = StandInFolder()) {
        const std::string path = folder + "/libHpStoreOnce.so";
        m_handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!m_handle) throw std::runtime_error("cannot open the stand-in " + path);
        Reset();
    }
    ~CCatalystStandIn() {
        Reset();
        ::dlclose(m_handle);
    }
    CCatalystStandIn(const CCatalystStandIn&) = delete;
    CCatalystStandIn& operator=(const CCatalystStandIn&) = delete;

    void Reset() const { Get<zu_standin_Reset_t>("zu_standin_Reset")(); }
    void PushStatus(const std::string& name, int32_t status, bool forever = false) const {
        Get<zu_standin_PushStatus_t>("zu_standin_PushStatus")(name.c_str(), status, forever ? 1 : 0);
    }
    void PushStatuses(const std::string& name, const std::vector<int32_t>& statuses) const {
        for (int32_t status : statuses)
            PushStatus(name, status);
    }
    void SetEndlessMore(const std::string& name) const {
        Get<zu_standin_SetEndlessMore_t>("zu_standin_SetEndlessMore")(name.c_str());
    }
    uint32_t CallCount(const std::string& name) const {
        return Get<zu_standin_CallCount_t>("zu_standin_CallCount")(name.c_str());
    }
    std::vector<SStandInCall> Calls() const {
        std::vector<SStandInCall> calls;
        const uint32_t size = Get<zu_standin_CallLogSize_t>("zu_standin_CallLogSize")();
        for (uint32_t i = 0; i < size; ++i) {
            char name[128];
            uint64_t threadId = 0;
            if (Get<zu_standin_CallLogEntry_t>("zu_standin_CallLogEntry")(i, name, sizeof(name), &threadId) ==
                0)
                calls.push_back({name, threadId});
        }
        return calls;
    }
    void SetClientVersion(const std::string& version) const {
        Get<zu_standin_SetClientVersion_t>("zu_standin_SetClientVersion")(version.c_str());
    }
    void SetClientCapabilities(const std::vector<unsigned char>& block) const {
        Get<zu_standin_SetClientCapabilities_t>("zu_standin_SetClientCapabilities")(
            block.data(), static_cast<uint32_t>(block.size()));
    }
    void SetNullDescription(int32_t code) const {
        Get<zu_standin_SetNullDescription_t>("zu_standin_SetNullDescription")(code);
    }
    std::vector<unsigned char> LastLogDescriptor() const {
        std::vector<unsigned char> bytes(8192);
        const uint32_t size = Get<zu_standin_LastLogDescriptor_t>("zu_standin_LastLogDescriptor")(
            bytes.data(), static_cast<uint32_t>(bytes.size()));
        bytes.resize(size);
        return bytes;
    }
    void SetCommandCredentials(const std::string& user, const std::string& password) const {
        Get<zu_standin_SetCommandCredentials_t>("zu_standin_SetCommandCredentials")(user.c_str(),
                                                                                    password.c_str());
    }
    void SetSessionLimit(uint32_t limit) const {
        Get<zu_standin_SetSessionLimit_t>("zu_standin_SetSessionLimit")(limit);
    }
    uint32_t OpenSessionCount() const {
        return Get<zu_standin_OpenSessionCount_t>("zu_standin_OpenSessionCount")();
    }
    std::string LastOpenText(const std::string& field) const {
        char out[512];
        const uint32_t size =
            Get<zu_standin_LastOpenText_t>("zu_standin_LastOpenText")(field.c_str(), out, sizeof(out));
        return std::string(out, size);
    }
    uint64_t LastOpenNumber(const std::string& field) const {
        return Get<zu_standin_LastOpenNumber_t>("zu_standin_LastOpenNumber")(field.c_str());
    }
    void SetServerText(const std::string& field, const std::string& value) const {
        Get<zu_standin_SetServerText_t>("zu_standin_SetServerText")(field.c_str(), value.c_str());
    }
    void SetServerNumber(const std::string& field, uint64_t value) const {
        Get<zu_standin_SetServerNumber_t>("zu_standin_SetServerNumber")(field.c_str(), value);
    }
    // Stores, objects, copy jobs and Fibre Channel servers (see catalyst_standin.cpp).
    void AddStore(const std::string& name) const {
        Get<void(const char*)>("zu_standin_AddStore")(name.c_str());
    }
    void SetStoreNumber(const std::string& store, const std::string& field, uint64_t value) const {
        Get<void(const char*, const char*, uint64_t)>("zu_standin_SetStoreNumber")(store.c_str(),
                                                                                   field.c_str(), value);
    }
    bool AddObject(const std::string& store, const std::string& key, uint64_t size = 0,
                   const std::string& tags = std::string()) const {
        return Get<int32_t(const char*, const char*, uint64_t, const char*)>("zu_standin_AddObject")(
                   store.c_str(), key.c_str(), size, tags.c_str()) != 0;
    }
    void SetObjectTime(const std::string& store, const std::string& key, const std::string& which,
                       const std::vector<unsigned char>& time) const {
        Get<void(const char*, const char*, const char*, const unsigned char*)>("zu_standin_SetObjectTime")(
            store.c_str(), key.c_str(), which.c_str(), time.data());
    }
    // Empty optional-like marker: returns false when the object does not exist.
    bool ObjectText(const std::string& store, const std::string& key, const std::string& field,
                    std::string& text) const {
        std::vector<char> out(65536);
        const uint32_t size =
            Get<uint32_t(const char*, const char*, const char*, char*, uint32_t)>("zu_standin_ObjectText")(
                store.c_str(), key.c_str(), field.c_str(), out.data(), static_cast<uint32_t>(out.size()));
        if (size == UINT32_MAX) return false;
        text.assign(out.data(), std::min<std::size_t>(size, out.size()));
        return true;
    }
    bool HasObject(const std::string& store, const std::string& key) const {
        std::string ignored;
        return ObjectText(store, key, "tags", ignored);
    }
    uint64_t ObjectNumber(const std::string& store, const std::string& key, const std::string& field) const {
        return Get<uint64_t(const char*, const char*, const char*)>("zu_standin_ObjectNumber")(
            store.c_str(), key.c_str(), field.c_str());
    }
    uint32_t ObjectCount(const std::string& store) const {
        return Get<uint32_t(const char*)>("zu_standin_ObjectCount")(store.c_str());
    }
    void SetCombinedCapabilities(const std::vector<unsigned char>& block) const {
        Get<void(const void*, uint32_t)>("zu_standin_SetCombinedCapabilities")(
            block.data(), static_cast<uint32_t>(block.size()));
    }
    void AddCopyJob(bool origin, uint64_t originId, uint64_t destinationId, uint32_t status) const {
        Get<void(int32_t, uint64_t, uint64_t, uint32_t)>("zu_standin_AddCopyJob")(origin ? 1 : 0, originId,
                                                                                  destinationId, status);
    }
    bool CopyJobCancelled(bool origin, uint64_t id) const {
        return Get<int32_t(int32_t, uint64_t)>("zu_standin_CopyJobCancelled")(origin ? 1 : 0, id) != 0;
    }
    void SetCopyJobExtra(uint32_t value) const { Get<void(uint32_t)>("zu_standin_SetCopyJobExtra")(value); }
    void AddFcServer(const std::string& identifier, const std::string& alias, uint8_t portCount,
                     const std::vector<int32_t>& devices) const {
        Get<void(const char*, const char*, uint8_t, const int32_t*, uint32_t)>("zu_standin_AddFcServer")(
            identifier.c_str(), alias.c_str(), portCount, devices.data(),
            static_cast<uint32_t>(devices.size()));
    }
    std::string RecordedText(const std::string& field) const {
        char out[1024];
        const uint32_t size = Get<uint32_t(const char*, char*, uint32_t)>("zu_standin_RecordedText")(
            field.c_str(), out, sizeof(out));
        return std::string(out, size);
    }
    uint64_t RecordedNumber(const std::string& field) const {
        return Get<uint64_t(const char*)>("zu_standin_RecordedNumber")(field.c_str());
    }
    // Data sessions.
    uint32_t OpenDataSessionCount() const { return Get<uint32_t()>("zu_standin_OpenDataSessionCount")(); }
    void SetDataNumber(const std::string& field, uint64_t value) const {
        Get<void(const char*, uint64_t)>("zu_standin_SetDataNumber")(field.c_str(), value);
    }
    // The object's bytes; empty when there is no such object.
    std::vector<unsigned char> ObjectData(const std::string& store, const std::string& key) const {
        const auto read = Get<uint32_t(const char*, const char*, void*, uint32_t)>("zu_standin_ObjectData");
        const uint32_t size = read(store.c_str(), key.c_str(), nullptr, 0);
        if (size == UINT32_MAX) return {};
        std::vector<unsigned char> bytes(size);
        read(store.c_str(), key.c_str(), bytes.data(), size);
        return bytes;
    }
    // The library's own text of a status, as the wrapper receives it.
    std::string Describe(int32_t code) const {
        using describe_t = const char*(int32_t);
        const char* text = Get<describe_t>("osClt_ErrorNumToString")(code);
        return text ? text : "<null>";
    }

private:
    template <class F>
    F* Get(const char* name) const {
        void* address = ::dlsym(m_handle, name);
        if (!address) throw std::runtime_error(std::string("the stand-in has no ") + name);
        return reinterpret_cast<F*>(address);
    }

    void* m_handle = nullptr;
};

}  // namespace catalysttest
