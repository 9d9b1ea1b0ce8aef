#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace ddboost {

class CDDBoostDllApi;
class CDDBoostInstance;

// One open connection of the client library to a storage unit of an appliance: connected when
// made (or not made at all), carrying the descriptor that file, directory and storage operations
// pass to the library, and disconnected when the last holder lets it go. It never reconnects.
// The user name is logged; the password never is, and it reaches only the library.
//
// Threads: no lock; made and checked on one thread, then read-only, so any thread may use a
// shared connection.
class CDDBoostConnection {
public:
    using ptr_t = boost::shared_ptr<CDDBoostConnection>;

    // Connects under the trace "Creating connection to storage '<storage>' unit '<unit>'. User:
    // <user>, Encryption: <type>", with ddp_connect_with_user_pwd for encryption type 0 and the
    // configuration record through ddp_connect_with_config for 1 and 2 (any other type fails with
    // "Unknown DDBoost encryption type: <type>"). Status 5002 fails with "Failed to connect to
    // storage. Maximum number of opened connections cannot exceed 120. Storage: <storage>, Unit:
    // <unit>, User: <user>"; other statuses with ddboost_exc_t "Failed to connect to storage.
    // Storage: <storage>, Unit: <unit>, User: <user>". Then logs what the appliance is.
    static ptr_t Create(const boost::shared_ptr<CDDBoostInstance>& instance, const std::wstring& storage,
                        const std::wstring& unit, const std::wstring& userName, const std::wstring& password,
                        int32_t encryptionType);

    CDDBoostConnection(const boost::shared_ptr<CDDBoostInstance>& instance, std::string storage,
                       std::string unit);
    // Disconnects when connected; failures are only logged.
    ~CDDBoostConnection();
    CDDBoostConnection(const CDDBoostConnection&) = delete;
    CDDBoostConnection& operator=(const CDDBoostConnection&) = delete;

    int32_t GetHandle() const { return m_descriptor; }
    int32_t GetDescriptor() const { return m_descriptor; }
    const std::string& GetStorageName() const { return m_storage; }
    const std::string& GetStorage() const { return m_storage; }
    const std::string& GetUnitName() const { return m_unit; }
    // "<storage>:<descriptor>".
    std::string GetName() const;
    const boost::shared_ptr<CDDBoostDllApi>& GetDllApi() const { return m_api; }
    const boost::shared_ptr<CDDBoostInstance>& GetInstance() const { return m_instance; }

    // Returns when the appliance's DD OS is 7.9 or later, or when its version text cannot be read
    // as a version; otherwise fails with "DD OS version 7.9 or later is required to use DDBoost."
    // (or, when the library itself refuses the appliance with 5008, the text naming the host and
    // the library's reason), with the trace "Failed to check compatibility. Server: [<storage>]".
    void CheckDdOsCompatibility();

    // The oldest DD OS release the client library works with.
    static constexpr int kMinDdOsMajor = 7;
    static constexpr int kMinDdOsMinor = 9;

private:
    void Connect(const std::wstring& userName, const std::wstring& password, int32_t encryptionType);
    void LogStorageInfo();

    std::string m_storage;
    std::string m_unit;
    int32_t m_descriptor = -1;
    boost::shared_ptr<CDDBoostDllApi> m_api;
    boost::shared_ptr<CDDBoostInstance> m_instance;
};

// The appliance's system information record (ddp_get_system_info): four 64-bit capacities, then
// the model at 32, the serial number at 96 and the DD OS version at 160, each a text in 64 bytes
// that need not end with a zero.
struct system_info_t {
    static constexpr size_t kSize = 224;
    unsigned char bytes[kSize] = {};

    uint64_t GetCapacity(size_t index) const;  // 0 total, 1 used, 2 available, 3 used logical
    std::string GetModel() const { return GetText(32); }
    std::string GetSerial() const { return GetText(96); }
    std::string GetOsVersion() const { return GetText(160); }

private:
    std::string GetText(size_t offset) const;
};

}  // namespace ddboost
