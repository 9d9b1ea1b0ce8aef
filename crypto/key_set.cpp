/*
 * Holds a key set behind one mutex and looks up, compares, clones and serializes its contents.
 * Getters copy lists under the lock, but the entries are shared pointers, so a wiped key is seen
 * by every set and list that refers to it. Work that touches a second set locks the two one after
 * the other and never both together. Serialize and Deserialize must keep the same field order,
 * with the identifier last.
 */
#include "crypto/key_set.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <set>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/util/checked_cast.h"
#include "crypto/exact_bytes.h"
#include "io/devices/exact_io.h"
#include "logging/log.h"

namespace crypto {

namespace {

// Written first in the binary form and the only value Deserialize accepts, so a changed layout
// needs a new number here.
constexpr uint32_t kVersion = 1;

// Whether the log masks sensitive data, asked once per process: -1 not yet asked, else 0 or 1.
std::atomic<int> g_hideSensitive{-1};

// Reads the cached answer and asks the log only while it is still -1. Several threads may ask at
// once, but the exchange succeeds only from -1, so one of their answers is stored.
bool HideSensitive() {
    int hide = g_hideSensitive.load(std::memory_order_acquire);
    if (hide < 0) {
        const auto log = logging::log_t::Instance();
        // Having no log counts as not hidden.
        const int asked = log && log->IsSensitiveHidden() ? 1 : 0;
        // The first answer stays, whichever thread got there first.
        int expected = -1;
        g_hideSensitive.compare_exchange_strong(expected, asked, std::memory_order_acq_rel);
        // Reads the stored value and does not trust its own: if another thread stored 1 while this
        // one was told 0, both use 1.
        hide = g_hideSensitive.load(std::memory_order_acquire);
    }
    return hide == 1;
}

// Returns the first key of the type in list order and skips empty entries. It takes no lock, so
// callers pass a list they have locked or a private copy.
key_ptr FindKeyIn(const key_list_t& keys, EKeyType type) {
    for (const key_ptr& key : keys)
        if (key && key->GetType() == type) return key;
    return key_ptr();
}

}  // namespace

namespace key_set_detail {
// Puts the cache back to -1, so the next ToString asks the log again.
void ForgetSensitiveMasking() {
    g_hideSensitive.store(-1, std::memory_order_release);
}
}  // namespace key_set_detail

std::string AlgorithmToString(EAlgorithm algorithm) {
    switch (algorithm) {
        case enAes256Cbc:
            return "AES256CBC";
        case enRsa:
            return "RSA";
    }
    return "Unknown Algorithm";
}

std::string KeySetRoleToString(EKeySetRole role) {
    switch (role) {
        case enSessionRole:
            return "session";
        case enStorageRole:
            return "storage";
        case enMetaRole:
            return "meta";
        case enEnterpriseRole:
            return "enterprise";
        case enUserRole:
            return "user";
        case enArchiveRole:
            return "archive";
        case enPolicyRole:
            return "policy";
        case enAgentRole:
            return "agent";
        case enNasSessionRole:
            return "nas session";
        case enNasBackupRole:
            return "nas backup";
        case enKmsMasterRole:
            return "kms master";
    }
    // Deserialize accepts any number as a role, so values outside the enum can get here; they are
    // printed as signed decimals.
    return FormatMessage("unknown ('%1')", static_cast<int32_t>(role));
}

// What equality needs of the other set, taken under its lock alone.
struct CKeySet::values_t {
    EAlgorithm algorithm;
    EKeySetRole role;
    size_t descriptionLength;
    // These pointers keep the identifier and the keys alive after the other set's lock is
    // released, even if that set replaces its list meanwhile.
    key_set_id_ptr id;
    key_list_t keys;
};

CKeySet::CKeySet(const key_set_id_ptr& id, EAlgorithm algorithm, const std::wstring& description,
                 EKeySetRole role, const key_list_t& keys, const repair_rec_list_t& repairRecords,
                 const util::CFileTime& time)
    : m_algorithm(algorithm),
      m_id(id),
      m_description(description),
      m_keys(keys),
      m_records(repairRecords),
      m_role(role),
      m_time(time) {
    // Throwing here means no set exists without an identifier, which is why the other methods
    // dereference m_id unchecked.
    if (!m_id) throw exc::runtime_exc_t("Key set ID is not specified.");
}

key_set_id_ptr CKeySet::GetId() const {
    lock_t lock(m_mutex);
    return m_id;
}

EAlgorithm CKeySet::GetAlgorithm() const {
    lock_t lock(m_mutex);
    return m_algorithm;
}

std::string CKeySet::GetAlgorithmText() const {
    return AlgorithmToString(GetAlgorithm());
}

EKeySetRole CKeySet::GetRole() const {
    lock_t lock(m_mutex);
    return m_role;
}

void CKeySet::SetRole(EKeySetRole role) {
    lock_t lock(m_mutex);
    m_role = role;
}

std::string CKeySet::GetRoleText() const {
    return KeySetRoleToString(GetRole());
}

util::CFileTime CKeySet::GetTime() const {
    lock_t lock(m_mutex);
    return m_time;
}

std::string CKeySet::GetTimeText() const {
    return GetTime().ToString();
}

bool CKeySet::HasKeys() const {
    lock_t lock(m_mutex);
    return !m_keys.empty();
}

bool CKeySet::HasRepairRecords() const {
    lock_t lock(m_mutex);
    return !m_records.empty();
}

key_list_t CKeySet::GetKeys() const {
    lock_t lock(m_mutex);
    return m_keys;
}

void CKeySet::GetKeys(key_list_t& keys) const {
    keys = GetKeys();
}

void CKeySet::SetKeys(const key_list_t& keys) {
    // The copy is made before locking to keep the lock short. After the swap it holds the old
    // list, and since the lock is declared later it is released first, so keys dropped here are
    // wiped and freed outside the lock.
    key_list_t copy(keys);
    lock_t lock(m_mutex);
    m_keys.swap(copy);
}

// An empty pointer is accepted: lookups and wiping skip it, but IsEqual then returns false and
// Serialize refuses the set.
void CKeySet::AddKey(const key_ptr& key) {
    lock_t lock(m_mutex);
    m_keys.push_back(key);
}

// With several keys of one type the earliest added wins.
key_ptr CKeySet::FindKey(EKeyType type) const {
    lock_t lock(m_mutex);
    return FindKeyIn(m_keys, type);
}

// Clears the key objects and leaves the list as it is, so HasKeys stays true and the entries
// remain. Sets that share these keys, such as those made by Clone, lose the bytes too.
void CKeySet::WipeKeys() {
    lock_t lock(m_mutex);
    for (const key_ptr& key : m_keys)
        if (key) key->Clear();
}

repair_rec_list_t CKeySet::GetRepairRecords() const {
    lock_t lock(m_mutex);
    return m_records;
}

void CKeySet::GetRepairRecords(repair_rec_list_t& records) const {
    records = GetRepairRecords();
}

void CKeySet::SetRepairRecords(const repair_rec_list_t& records) {
    // Same order as in SetKeys: copy first, then lock, so the old records are released after the
    // lock.
    repair_rec_list_t copy(records);
    lock_t lock(m_mutex);
    m_records.swap(copy);
}

void CKeySet::AddRepairRecord(const key_set_id_ptr& masterId, const sec_byte_array_ptr& restoreBlob) {
    // Built before the lock is taken, so only the append happens under it.
    auto record = boost::make_shared<CRestoreKeyRepairRec>(masterId, restoreBlob);
    lock_t lock(m_mutex);
    m_records.push_back(record);
}

void CKeySet::AddRepairRecord(const repair_rec_ptr& record) {
    if (!record) throw exc::runtime_exc_t("Repair record is not specified.");
    // Makes a new record from the given one's identifier and blob, so the set does not list the
    // caller's object itself. SetRepairRecords, by contrast, shares the records it is given.
    AddRepairRecord(record->GetMasterKeySetId(), record->GetRestoreBlob());
}

key_set_ptr CKeySet::FindMasterKeySet(EKeySetRole role, const key_set_map_t& keySets) const {
    // The other sets are locked one at a time, after this one's lock is released.
    for (const repair_rec_ptr& record : GetRepairRecords()) {
        // Records are tried in order and the first usable master wins; one that is absent from the
        // map, has an empty entry or has another role is passed over. The map has no lock here, so
        // the caller must keep it unchanged during the search.
        const auto found = keySets.find(*record->GetMasterKeySetId());
        if (found != keySets.end() && found->second && found->second->GetRole() == role) return found->second;
    }
    return key_set_ptr();
}

CKeySet::values_t CKeySet::Snapshot() const {
    lock_t lock(m_mutex);
    return values_t{m_algorithm, m_role, m_description.size(), m_id, m_keys};
}

bool CKeySet::IsEqual(const key_set_ptr& other) const {
    if (!other) return false;
    // The other set's values are copied under its lock alone, so two threads comparing the same two
    // sets in opposite directions never hold one lock while waiting for the other.
    const values_t theirs = other->Snapshot();
    // Comparing a set with itself works as well, because the first lock is already released when
    // this one is taken.
    const values_t ours = Snapshot();
    if (ours.algorithm != theirs.algorithm || ours.role != theirs.role) return false;
    if (ours.descriptionLength != theirs.descriptionLength) return false;
    if (!CKeySetId::IsEqual(*ours.id, *theirs.id)) return false;
    if (ours.keys.size() != theirs.keys.size()) return false;
    // Keys are paired by type, so list order does not matter: an AES key and a public key match
    // the same two listed the other way round. Each lookup takes the first key of the type on the
    // other side. An empty entry makes the sets unequal.
    for (const key_ptr& key : ours.keys) {
        if (!key) return false;
        const key_ptr match = FindKeyIn(theirs.keys, key->GetType());
        if (!match || !key->IsEqual(match)) return false;
    }
    return true;
}

// Copies the lists but shares the keys and records in them, so wiping the keys of the copy also
// wipes those of the original. CloneWithoutRepairRecords duplicates the keys instead.
key_set_ptr CKeySet::Clone() const {
    lock_t lock(m_mutex);
    return boost::make_shared<CKeySet>(m_id, m_algorithm, m_description, m_role, m_keys, m_records, m_time);
}

key_set_ptr CKeySet::CloneWithoutSecretKeys() const {
    lock_t lock(m_mutex);
    key_list_t keys;
    // CKey::IsSecret returns true for every key, so with that rule nothing passes and the copy has
    // no keys. A key that did pass would be cloned and not shared.
    for (const key_ptr& key : m_keys)
        if (key && !key->IsSecret()) keys.push_back(key->Clone());
    return boost::make_shared<CKeySet>(m_id, m_algorithm, m_description, m_role, keys, m_records, m_time);
}

// The keys are duplicated, so the copy keeps its bytes when the original is wiped. Empty entries
// are carried over, which keeps the count and positions the same.
key_set_ptr CKeySet::CloneWithoutRepairRecords() const {
    lock_t lock(m_mutex);
    key_list_t keys;
    for (const key_ptr& key : m_keys)
        keys.push_back(key ? key->Clone() : key_ptr());
    return boost::make_shared<CKeySet>(m_id, m_algorithm, m_description, m_role, keys, repair_rec_list_t(),
                                       m_time);
}

// Adds those given records whose master key set is not yet covered. Own records come first and
// win: with masters A and B here and B and C given, the result is A, B, C, and B is this set's
// record.
key_set_ptr CKeySet::CloneWithMergedRepairRecords(const repair_rec_list_t& records) const {
    repair_rec_list_t merged = GetRepairRecords();
    std::set<key_set_id_ptr, KeySetIdPtrLess> masters;
    for (const repair_rec_ptr& record : merged)
        masters.insert(record->GetMasterKeySetId());
    for (const repair_rec_ptr& record : records) {
        if (!record) continue;
        // insert reports false for a master already present, which also drops repeats within the
        // given list.
        if (masters.insert(record->GetMasterKeySetId()).second) merged.push_back(record);
    }
    // The copy is not yet shared, so replacing its records cannot be seen by others. The methods
    // called here take the lock themselves, so it is not held around them.
    key_set_ptr copy = CloneWithoutRepairRecords();
    copy->SetRepairRecords(merged);
    return copy;
}

std::string CKeySet::ToString() const {
    // Asked before the set's lock is taken, so the log is not called while the mutex is held.
    const bool hide = HideSensitive();
    lock_t lock(m_mutex);
    std::string text = "ID: " + m_id->ToString() + " (" + KeySetRoleToString(m_role) + ")";
    // With masking on, the text ends after the identifier and the role; the counts and master
    // identifiers are left out.
    if (hide) return text;
    text += FormatMessage(", keys: %1, repair records: %2", m_keys.size(), m_records.size());
    if (!m_records.empty()) {
        text += " (master keys:";
        for (const repair_rec_ptr& record : m_records)
            text += " " + record->GetMasterKeySetId()->ToString();
        text += ")";
    }
    return text;
}

void CKeySet::Serialize(io::io_dev_t& stream) const {
    lock_t lock(m_mutex);
    // Checked before the first write, so a set with an empty key is refused without leaving half a
    // form in the stream.
    for (const key_ptr& key : m_keys)
        if (!key) throw exc::runtime_exc_t("Key set '%1' lists an empty key.", m_id->ToString());
    // The stored size counts UTF-8 bytes and not characters: a description of one "é" has size 2.
    const std::string description = WideToUtf8(m_description);
    const auto descriptionSize = util::checked_cast<uint32_t>(static_cast<uint64_t>(description.size()));
    io::WriteValueTo(stream, kVersion);
    io::WriteValueTo(stream, static_cast<uint32_t>(m_algorithm));
    io::WriteValueTo(stream, descriptionSize);
    if (descriptionSize != 0) io::WriteExactlyTo(stream, description.data(), descriptionSize);
    io::WriteValueTo(stream, static_cast<uint32_t>(m_role));
    // Both counts precede the entries, because the reader needs them to know where the keys end
    // and the records begin.
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(m_keys.size()));
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(m_records.size()));
    io::WriteValueTo(stream, m_time.GetLowPart());
    io::WriteValueTo(stream, m_time.GetHighPart());
    for (const key_ptr& key : m_keys)
        key->Serialize(stream);
    for (const repair_rec_ptr& record : m_records)
        record->Serialize(stream);
    // With no description, keys or records, eight uint32 fields, 32 bytes, come before the
    // identifier.
    m_id->Serialize(stream);
}

// Reads the fields in the order Serialize writes them. Only the version is checked here; the
// algorithm and role become whatever number was stored.
key_set_ptr CKeySet::Deserialize(io::io_dev_t& stream) {
    const uint32_t version = io::ReadValueFrom<uint32_t>(stream);
    if (version != kVersion) throw exc::runtime_exc_t("Unknown keyset version: '%1'.", version);
    const auto algorithm = static_cast<EAlgorithm>(io::ReadValueFrom<uint32_t>(stream));
    const uint32_t descriptionSize = io::ReadValueFrom<uint32_t>(stream);
    const std::wstring description = Utf8ToWide(ReadTextBytes(stream, descriptionSize));
    const auto role = static_cast<EKeySetRole>(io::ReadValueFrom<uint32_t>(stream));
    const uint32_t keyCount = io::ReadValueFrom<uint32_t>(stream);
    const uint32_t recordCount = io::ReadValueFrom<uint32_t>(stream);
    const uint32_t low = io::ReadValueFrom<uint32_t>(stream);
    const uint32_t high = io::ReadValueFrom<uint32_t>(stream);
    // The counts come from the input: the lists grow as their entries arrive.
    key_list_t keys;
    // Each key takes at least 8 bytes of input, its type and count, so an overlarge keyCount runs
    // out of data and fails.
    for (uint32_t i = 0; i < keyCount; ++i)
        keys.push_back(CKey::Deserialize(stream));
    repair_rec_list_t records;
    for (uint32_t i = 0; i < recordCount; ++i)
        records.push_back(CRestoreKeyRepairRec::Deserialize(stream));
    const key_set_id_ptr id = CKeySetId::Deserialize(stream);
    // The high part is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return boost::make_shared<CKeySet>(id, algorithm, description, role, keys, records,
                                       util::CFileTime(static_cast<uint64_t>(high) << 32 | low));
}

}  // namespace crypto
