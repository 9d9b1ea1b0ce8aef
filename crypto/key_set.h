#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/time/file_time.h"
#include "crypto/key.h"
#include "crypto/key_set_id.h"
#include "crypto/repair_record.h"
#include "io/devices/io_dev.h"

namespace crypto {

enum EAlgorithm : uint32_t {
    enAes256Cbc = 0,
    enRsa = 1,
};

enum EKeySetRole : uint32_t {
    enSessionRole = 1,
    enStorageRole = 2,
    enMetaRole = 3,
    enEnterpriseRole = 4,
    enUserRole = 5,
    enArchiveRole = 6,
    enPolicyRole = 8,
    enAgentRole = 9,
    enNasSessionRole = 10,
    enNasBackupRole = 11,
    enKmsMasterRole = 12,
};

// "AES256CBC", "RSA", or "Unknown Algorithm".
std::string AlgorithmToString(EAlgorithm algorithm);
// "session", "storage", ... "kms master"; any other value "unknown ('<signed decimal>')".
std::string KeySetRoleToString(EKeySetRole role);
inline bool IsAes256Cbc(EAlgorithm algorithm) {
    return algorithm == enAes256Cbc;
}

class CKeySet;
using key_set_ptr = boost::shared_ptr<CKeySet>;
using key_list_t = std::vector<key_ptr>;
using key_set_map_t = std::map<CKeySetId, key_set_ptr>;

namespace key_set_detail {
// Test seam: forgets whether the process log masks sensitive data, so the next text form asks again.
void ForgetSensitiveMasking();
}  // namespace key_set_detail

// The unit in which keys are held: identifier, algorithm, role, description, time stamp, the keys and
// the repair records that name the set's master key sets.
//
// Binary form: uint32 version 1, uint32 algorithm, uint32 d and the description's d UTF-8 bytes,
// uint32 role, uint32 key count k, uint32 record count r, the time stamp's low and high halves (uint32
// each), the k keys, the r records, the identifier's binary form.
//
// Any thread may call any operation: m_mutex guards every field. The identifier, algorithm,
// description and time never change after construction; the lists are handed out as copies.
// Lock order: a store's lock before a key set's; a key set holds no other set's lock while it holds
// its own.
class CKeySet {
public:
    // Fails with "Key set ID is not specified." for an empty identifier.
    CKeySet(const key_set_id_ptr& id, EAlgorithm algorithm, const std::wstring& description, EKeySetRole role,
            const key_list_t& keys, const repair_rec_list_t& repairRecords, const util::CFileTime& time);
    CKeySet(const CKeySet&) = delete;
    CKeySet& operator=(const CKeySet&) = delete;

    key_set_id_ptr GetId() const;
    EAlgorithm GetAlgorithm() const;
    std::string GetAlgorithmText() const;
    EKeySetRole GetRole() const;
    void SetRole(EKeySetRole role);
    std::string GetRoleText() const;
    const std::wstring& GetDescription() const { return m_description; }  // never changes
    util::CFileTime GetTime() const;
    std::string GetTimeText() const;

    bool HasKeys() const;
    bool HasRepairRecords() const;
    key_list_t GetKeys() const;
    void GetKeys(key_list_t& keys) const;
    void SetKeys(const key_list_t& keys);
    void AddKey(const key_ptr& key);
    // The first key of that type, or an empty pointer.
    key_ptr FindKey(EKeyType type) const;
    // Clears every listed key (the keys stay listed, without bytes).
    void WipeKeys();

    repair_rec_list_t GetRepairRecords() const;
    void GetRepairRecords(repair_rec_list_t& records) const;
    void SetRepairRecords(const repair_rec_list_t& records);
    void AddRepairRecord(const key_set_id_ptr& masterId, const sec_byte_array_ptr& restoreBlob);
    void AddRepairRecord(const repair_rec_ptr& record);
    // The first master (in record order) found in the map whose role is the given one.
    key_set_ptr FindMasterKeySet(EKeySetRole role, const key_set_map_t& keySets) const;

    // Algorithm, role, description length (not its characters), identifier, key count, and every key
    // against the other set's first key of its type. Records and time stamps are not compared.
    bool IsEqual(const key_set_ptr& other) const;

    // Same identifier object, fields and list copies (keys and records shared).
    key_set_ptr Clone() const;
    // As Clone, but only deep copies of non-secret keys, which means none.
    key_set_ptr CloneWithoutSecretKeys() const;
    // Deep copies of all keys and no repair records.
    key_set_ptr CloneWithoutRepairRecords() const;
    // As CloneWithoutRepairRecords, with this set's records followed by each given record whose
    // master is not yet named.
    key_set_ptr CloneWithMergedRepairRecords(const repair_rec_list_t& records) const;

    // "ID: <id> (<role>)", then ", keys: <k>, repair records: <r>" and " (master keys: <id> ...)"
    // unless the process log masks sensitive data.
    std::string ToString() const;

    void Serialize(io::io_dev_t& stream) const;
    // Creates nothing unless every field arrived whole.
    static key_set_ptr Deserialize(io::io_dev_t& stream);

private:
    struct values_t;
    values_t Snapshot() const;

    using lock_t = std::lock_guard<std::recursive_mutex>;
    mutable std::recursive_mutex m_mutex;
    const EAlgorithm m_algorithm;
    const key_set_id_ptr m_id;
    const std::wstring m_description;
    key_list_t m_keys;
    repair_rec_list_t m_records;
    EKeySetRole m_role;
    const util::CFileTime m_time;
};

}  // namespace crypto
