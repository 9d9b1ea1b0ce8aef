#include "crypto/key_set_collection.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <map>
#include <vector>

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

// An empty identifier pointer stands for the null identifier.
CKeySetId IdOf(const key_set_ptr& set) {
    return CKeySetId(CKeySetId::RawOrNull(set->GetId()));
}

// The first key set of each identifier, as a search in list order finds it; a set without an
// identifier cannot be named as a master.
std::map<CKeySetId, key_set_ptr> FirstById(const std::vector<key_set_ptr>& sets) {
    std::map<CKeySetId, key_set_ptr> byId;
    for (const key_set_ptr& set : sets)
        if (const key_set_id_ptr id = set->GetId()) byId.emplace(*id, set);
    return byId;
}

// The key sets a path search has reached, each with the one it was reached from; node 0 is the
// destination. Each node also keeps a jump to an ancestor further up (the skew-binary scheme), so
// that whether a node lies on another's chain takes a number of steps logarithmic in the depth.
class CSearchTree {
public:
    explicit CSearchTree(const key_set_ptr& destination) { m_nodes.push_back({destination, 0, 0, 0}); }

    size_t GetSize() const { return m_nodes.size(); }
    const key_set_ptr& GetSet(size_t node) const { return m_nodes[node].set; }

    size_t Add(const key_set_ptr& set, size_t parent) {
        const size_t depth = m_nodes[parent].depth + 1;
        const size_t up = m_nodes[parent].jump;
        const size_t upper = m_nodes[up].jump;
        // Two jumps of equal length from the parent merge into one twice as long.
        const bool merge =
            m_nodes[parent].depth - m_nodes[up].depth == m_nodes[up].depth - m_nodes[upper].depth;
        m_nodes.push_back({set, parent, depth, merge ? upper : parent});
        return m_nodes.size() - 1;
    }

    // True when the node is the other one or one of those it was reached through.
    bool IsOnChain(size_t node, size_t from) const {
        const size_t depth = m_nodes[node].depth;
        if (depth > m_nodes[from].depth) return false;
        while (m_nodes[from].depth > depth)
            from = m_nodes[m_nodes[from].jump].depth >= depth ? m_nodes[from].jump : m_nodes[from].parent;
        return from == node;
    }

    // [K0 .. Kn]: the node's own key set, then copies of those it was reached through, up to the
    // destination.
    key_set_collection_ptr ChainFrom(size_t node) const {
        auto chain = boost::make_shared<CKeySetCollection>();
        chain->Add(m_nodes[node].set);
        while (node != 0) {
            node = m_nodes[node].parent;
            chain->Add(m_nodes[node].set->Clone());
        }
        return chain;
    }

private:
    struct SNode {
        key_set_ptr set;
        size_t parent;
        size_t depth;
        size_t jump;
    };
    std::vector<SNode> m_nodes;
};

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
        // the fewest links, and among those of one length the first in the order of the repair
        // records. Each identifier is reached once, by the first chain to reach it: every chain that
        // reaches it later is no shorter and comes later in that order, so nothing it could lead to
        // is lost, and densely linked key sets cost their links instead of their simple paths.
        CSearchTree tree(destination);
        const std::map<CKeySetId, key_set_ptr> byId = FirstById(m_sets);
        std::map<CKeySetId, size_t> reached{{IdOf(destination), 0}};
        for (size_t at = 0; at < tree.GetSize(); ++at) {
            const key_set_ptr head = tree.GetSet(at);
            if (CKeySetId::IsEqual(head->GetId(), sourceId)) return tree.ChainFrom(at);
            for (const repair_rec_ptr& record : head->GetRepairRecords()) {
                const CKeySetId& masterId = *record->GetMasterKeySetId();
                const auto seen = reached.find(masterId);
                if (seen != reached.end()) {
                    if (tree.IsOnChain(seen->second, at))
                        logging::default_section.Warning(
                            "There is a circle in path from source key to destination");
                    continue;
                }
                const auto master = byId.find(masterId);
                if (master == byId.end()) continue;
                reached.emplace(masterId, tree.Add(master->second, at));
            }
        }
        return key_set_collection_ptr();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether there is path between encryption keys", e);
    }
}

}  // namespace crypto
