// Connecting to an appliance, disconnecting and the appliance's system information.
#include <strings.h>

#include <cstring>
#include <string>

#include "tests/stand_in/ddboost/ddpsi_control.h"
#include "tests/stand_in/ddboost/record.h"
#include "tests/stand_in/ddboost/standin_state.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

using ddpsi::Arg;
using ddpsi::State;
using lock_t = std::lock_guard<std::mutex>;

namespace {

// ddp_connect_v1_cfg: 4264 bytes; user name in 32 bytes at 0, password in 64 at 32 (neither
// needs a terminator), 32-bit words at 100 (1 or 2: the encryption), 104 (3), 4212 (16) and
// 4216 (5); every other byte zero.
constexpr size_t kConfigSize = 4264;
constexpr size_t kWordOffsets[] = {100, 104, 4212, 4216};

struct connect_config_t {
    std::string user;
    std::string password;
    uint32_t words[4] = {};
    bool restZero = true;
};

connect_config_t ReadConfig(uint64_t record) {
    connect_config_t config;
    config.user = ddpsi::FieldText(record, 0, 32);
    config.password = ddpsi::FieldText(record, 32, 64);
    for (size_t i = 0; i < 4; ++i)
        config.words[i] = ddpsi::Load<uint32_t>(record, kWordOffsets[i]);
    for (size_t offset = 96; offset < kConfigSize; ++offset) {
        bool isWord = false;
        for (const size_t word : kWordOffsets)
            isWord = isWord || (offset >= word && offset < word + 4);
        if (!isWord && ddpsi::Load<uint8_t>(record, offset) != 0) config.restZero = false;
    }
    return config;
}

// The system-information record: four 64-bit capacities, then model at 32, serial number at 96
// and DD OS version at 160, each a text in 64 bytes.
constexpr size_t kTextSize = 64;

// Opens a connection when the instance, the appliance, its limit and an account allow it.
int32_t Connect(int32_t instance, uint64_t server, const std::string& user, const std::string& password,
                int32_t encryption, uint64_t descriptor) {
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    if (!state.instances.count(instance)) return DDPSI_BAD_HANDLE;
    ddpsi::storage_t* storage = ddpsi::FindStorage(state, ddpsi::TextAt(server));
    if (!storage) return DDPSI_NO_SUCH_HOST;
    bool known = false;
    for (const ddpsi::account_t& account : storage->accounts)
        known = known ||
                (account.user == user && account.password == password && account.encryption == encryption);
    if (!known) return DDPSI_AUTH_FAILED;
    if (storage->openConnections >= storage->connectionLimit) return 5002;
    const int32_t made = ddpsi::NewDescriptor(state, ddpsi::descriptor_kind_t::connection);
    state.connections[made] = ddpsi::connection_t{storage->host, user};
    ++storage->openConnections;
    ddpsi::Store<int32_t>(descriptor, 0, made);
    return 0;
}

}  // namespace

DDPSI_EXPORT int32_t ddp_connect_with_user_pwd(int32_t instance, uint64_t server, uint64_t reserved,
                                               uint64_t user, uint64_t password, uint64_t descriptor) {
    if (const auto status = ddpsi::Enter(
            "ddp_connect_with_user_pwd",
            {Arg(instance), Arg(server), Arg(reserved), Arg(user), Arg(password), Arg(descriptor)}))
        return *status;
    if (reserved != 0) return DDPSI_BAD_RECORD;
    return Connect(instance, server, ddpsi::TextAt(user), ddpsi::TextAt(password), 0, descriptor);
}

DDPSI_EXPORT int32_t ddp_connect_with_config(int32_t instance, uint64_t server, uint64_t reserved,
                                             int32_t version, uint64_t record, uint64_t descriptor) {
    if (const auto status = ddpsi::Enter(
            "ddp_connect_with_config",
            {Arg(instance), Arg(server), Arg(reserved), Arg(version), Arg(record), Arg(descriptor)}))
        return *status;
    if (reserved != 0 || version != 1 || !record) return DDPSI_BAD_RECORD;
    const connect_config_t config = ReadConfig(record);
    if ((config.words[0] != 1 && config.words[0] != 2) || config.words[1] != 3 || config.words[2] != 16 ||
        config.words[3] != 5 || !config.restZero)
        return DDPSI_BAD_RECORD;
    return Connect(instance, server, config.user, config.password, static_cast<int32_t>(config.words[0]),
                   descriptor);
}

DDPSI_EXPORT int32_t ddp_disconnect(int32_t descriptor) {
    if (const auto status = ddpsi::Enter("ddp_disconnect", {Arg(descriptor)})) return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    const auto it = state.connections.find(descriptor);
    if (it == state.connections.end()) return DDPSI_BAD_HANDLE;
    if (ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host)) --storage->openConnections;
    state.connections.erase(it);
    return 0;
}

DDPSI_EXPORT int32_t ddp_get_system_info(int32_t descriptor, uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_system_info", {Arg(descriptor), Arg(record)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    const auto it = state.connections.find(descriptor);
    if (it == state.connections.end()) return DDPSI_BAD_HANDLE;
    const ddpsi::storage_t* storage = ddpsi::FindStorage(state, it->second.host);
    for (size_t i = 0; i < 4; ++i)
        ddpsi::Store<uint64_t>(record, i * 8, storage->capacity[i]);
    ddpsi::StoreField(record, 32, kTextSize, storage->model);
    ddpsi::StoreField(record, 96, kTextSize, storage->serial);
    ddpsi::StoreField(record, 160, kTextSize, storage->ddosVersion);
    return 0;
}

DDPSI_EXPORT int32_t ddpsi_read_connect_config(const void* record, char* user, char* password,
                                               uint32_t* words) {
    const connect_config_t config = ReadConfig(reinterpret_cast<uint64_t>(record));
    std::memcpy(user, config.user.c_str(), config.user.size() + 1);
    std::memcpy(password, config.password.c_str(), config.password.size() + 1);
    std::memcpy(words, config.words, sizeof(config.words));
    return config.restZero ? 1 : 0;
}
