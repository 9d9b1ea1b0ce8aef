#include "crypto/key_set_collection.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <deque>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "io/devices/exact_io.h"
#include "logging/log_section.h"

namespace crypto {

namespace {

const CKeySetId& RequireId(const key_set_id_ptr& id) {
    if (!id) throw exc::runtime_exc_t("Key set ID is not specified.");
    return *id;
}

// Every listed set is searched, compared and written: an empty pointer never gets in.
const key_set_ptr& RequireSet(const key_set_ptr& keySet) {
    if (!keySet) throw exc::runtime_exc_t("Key set is not specified.");
    return keySet;
}

bool HoldsId(const CKeySetCollection& sets, const CKeySetId& id) {
    return std::any_of(sets.begin(), sets.end(),
                       [&](const key_set_ptr& set) { return CKeySetId::IsEqual(*set->GetId(), id); });
}

}  // namespace

void CKeySetCollection::Add(const key_set_ptr& keySet) {
    m_sets.push_back(RequireSet(keySet));
}

void CKeySetCollection::AddFirst(const key_set_ptr& keySet) {
    m_sets.insert(m_sets.begin(), RequireSet(keySet));
}

void CKeySetCollection::AddRange(const CKeySetCollection& other) {
    m_sets.insert(m_sets.end(), other.m_sets.begin(), other.m_sets.end());
}

key_set_ptr CKeySetCollection::FindKeySet(const CKeySetId& id) const {
    for (const key_set_ptr& set : m_sets)
        if (CKeySetId::IsEqual(*set->GetId(), id)) return set;
    return key_set_ptr();
}

key_set_ptr CKeySetCollection::FindKeySet(const key_set_id_ptr& id) const {
    return FindKeySet(RequireId(id));
}

key_set_ptr CKeySetCollection::GetKeySet(const CKeySetId& id) const {
    key_set_ptr set = FindKeySet(id);
    if (!set) throw exc::runtime_exc_t("Keyset '%1' not found.", id.ToString());
    return set;
}

key_set_ptr CKeySetCollection::GetKeySet(const key_set_id_ptr& id) const {
    return GetKeySet(RequireId(id));
}

key_set_ptr CKeySetCollection::FindFirstByRole(EKeySetRole role) const {
    for (const key_set_ptr& set : m_sets)
        if (set->GetRole() == role) return set->Clone();
    return key_set_ptr();
}

key_set_ptr CKeySetCollection::GetFirst() const {
    return m_sets.empty() ? key_set_ptr() : m_sets.front()->Clone();
}

bool CKeySetCollection::HasRole(EKeySetRole role) const {
    return std::any_of(m_sets.begin(), m_sets.end(),
                       [&](const key_set_ptr& set) { return set->GetRole() == role; });
}

bool CKeySetCollection::HasNoKeys() const {
    return std::none_of(m_sets.begin(), m_sets.end(), [](const key_set_ptr& set) { return set->HasKeys(); });
}

bool CKeySetCollection::AllHaveKeys() const {
    return std::all_of(m_sets.begin(), m_sets.end(), [](const key_set_ptr& set) { return set->HasKeys(); });
}

key_set_collection_ptr CKeySetCollection::SelectByRole(EKeySetRole role) const {
    auto selected = boost::make_shared<CKeySetCollection>();
    for (const key_set_ptr& set : m_sets)
        if (set->GetRole() == role) selected->Add(set->Clone());
    return selected;
}

key_set_collection_ptr CKeySetCollection::SelectByAlgorithm(EAlgorithm algorithm) const {
    auto selected = boost::make_shared<CKeySetCollection>();
    for (const key_set_ptr& set : m_sets)
        if (set->GetAlgorithm() == algorithm) selected->Add(set->Clone());
    return selected;
}

key_set_collection_ptr CKeySetCollection::Clone() const {
    auto copy = boost::make_shared<CKeySetCollection>();
    for (const key_set_ptr& set : m_sets)
        copy->Add(set->Clone());
    return copy;
}

bool CKeySetCollection::IsEqual(const CKeySetCollection& other) const {
    if (m_sets.size() != other.m_sets.size()) return false;
    const auto sorted = [](container_t sets) {
        std::sort(sets.begin(), sets.end(), [](const key_set_ptr& a, const key_set_ptr& b) {
            return KeySetIdPtrLess()(a->GetId(), b->GetId());
        });
        return sets;
    };
    const container_t ours = sorted(m_sets);
    const container_t theirs = sorted(other.m_sets);
    for (size_t i = 0; i < ours.size(); ++i)
        if (!ours[i]->IsEqual(theirs[i])) return false;
    return true;
}

void CKeySetCollection::Serialize(io::io_dev_t& stream) const {
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(m_sets.size()));
    for (const key_set_ptr& set : m_sets)
        set->Serialize(stream);
}

void CKeySetCollection::Serialize(const boost::shared_ptr<io::io_dev_t>& device) const {
    Serialize(*device);
}

key_set_collection_ptr CKeySetCollection::Deserialize(io::io_dev_t& stream) {
    auto sets = boost::make_shared<CKeySetCollection>();
    const uint32_t count = io::ReadValueFrom<uint32_t>(stream);
    // The count comes from the input: the list grows as the key sets arrive.
    for (uint32_t i = 0; i < count; ++i)
        sets->Add(CKeySet::Deserialize(stream));
    return sets;
}

key_set_collection_ptr CKeySetCollection::Deserialize(const boost::shared_ptr<io::io_dev_t>& device) {
    return Deserialize(*device);
}

key_set_collection_ptr CKeySetCollection::FindPath(const key_set_ptr& source,
                                                   const key_set_ptr& destination) const {
    try {
        if (!destination) {
            auto only = boost::make_shared<CKeySetCollection>();
            if (source) only->Add(source->Clone());
            return only;
        }
        if (!source) return key_set_collection_ptr();
        const key_set_id_ptr sourceId = source->GetId();

        // Breadth first, backwards from the destination: the first chain that reaches the source has
        // the fewest links. A path never holds one identifier twice, so cycles end.
        std::deque<key_set_collection_ptr> queue;
        auto first = boost::make_shared<CKeySetCollection>();
        first->Add(destination);
        queue.push_back(first);
        while (!queue.empty()) {
            const key_set_collection_ptr path = queue.front();
            queue.pop_front();
            if (path->IsEmpty()) continue;
            const key_set_ptr head = path->m_sets.front();
            if (CKeySetId::IsEqual(head->GetId(), sourceId)) return path;
            for (const repair_rec_ptr& record : head->GetRepairRecords()) {
                const CKeySetId& masterId = *record->GetMasterKeySetId();
                if (HoldsId(*path, masterId)) {
                    logging::default_section.Warning(
                        "There is a circle in path from source key to destination");
                    continue;
                }
                const key_set_ptr master = FindKeySet(masterId);
                if (!master) continue;
                auto longer = boost::make_shared<CKeySetCollection>();
                longer->Add(master);
                for (const key_set_ptr& set : path->m_sets)
                    longer->Add(set->Clone());
                queue.push_back(longer);
            }
        }
        return key_set_collection_ptr();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether there is path between encryption keys", e);
    }
}

}  // namespace crypto
