#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "crypto/key_set.h"
#include "io/devices/io_dev.h"

namespace crypto {

class CKeySetCollection;
using key_set_collection_ptr = boost::shared_ptr<CKeySetCollection>;

// An ordered list of shared key sets in which several key sets travel together: selection by role
// or algorithm, copies, order-independent comparison, the binary form (uint32 count, then each key
// set) and the search for the chain of master key sets that leads from one key set to another.
//
// No lock of its own: callers serialise calls on one collection; the key sets lock themselves.
class CKeySetCollection {
public:
    using container_t = std::vector<key_set_ptr>;
    using const_iterator = container_t::const_iterator;

    CKeySetCollection() = default;

    const_iterator begin() const { return m_sets.begin(); }
    const_iterator end() const { return m_sets.end(); }
    const key_set_ptr& operator[](size_t index) const { return m_sets.at(index); }
    bool IsEmpty() const { return m_sets.empty(); }
    size_t GetCount() const { return m_sets.size(); }

    // Shared, not copied; an empty pointer fails with "Key set is not specified.".
    void Add(const key_set_ptr& keySet);
    void AddFirst(const key_set_ptr& keySet);
    void AddRange(const CKeySetCollection& other);

    // The first key set with that identifier (shared), or an empty pointer.
    key_set_ptr FindKeySet(const CKeySetId& id) const;
    // An empty identifier fails with "Key set ID is not specified.".
    key_set_ptr FindKeySet(const key_set_id_ptr& id) const;
    // As FindKeySet; none fails with "Keyset '<id>' not found.".
    key_set_ptr GetKeySet(const CKeySetId& id) const;
    key_set_ptr GetKeySet(const key_set_id_ptr& id) const;

    // Copies, or an empty pointer.
    key_set_ptr FindFirstByRole(EKeySetRole role) const;
    key_set_ptr GetFirst() const;
    bool HasRole(EKeySetRole role) const;
    // Both true for an empty collection.
    bool HasNoKeys() const;
    bool AllHaveKeys() const;
    // New collections of copies, in order.
    key_set_collection_ptr SelectByRole(EKeySetRole role) const;
    key_set_collection_ptr SelectByAlgorithm(EAlgorithm algorithm) const;
    key_set_collection_ptr Clone() const;

    // The same key sets (CKeySet::IsEqual) in any order.
    bool IsEqual(const CKeySetCollection& other) const;

    void Serialize(io::io_dev_t& stream) const;
    void Serialize(const boost::shared_ptr<io::io_dev_t>& device) const;
    static key_set_collection_ptr Deserialize(io::io_dev_t& stream);
    static key_set_collection_ptr Deserialize(const boost::shared_ptr<io::io_dev_t>& device);

    // The shortest chain [K0 .. Kn] from the source to the destination along the masters that repair
    // records name: K0 (this collection's own object) has the source's identifier, Kn the
    // destination's, and each Ki is a master of K(i+1). No chain gives an empty pointer; a missing
    // destination gives a copy of the source (or an empty collection), a missing source an empty
    // pointer. Among chains of one length the first in the order of the repair records wins. Each key
    // set is reached once, so densely linked sets cost their links, not their simple paths. A link
    // back to a key set of the chain being extended is logged as a circle. Failures carry "Failed to
    // check whether there is path between encryption keys".
    key_set_collection_ptr FindPath(const key_set_ptr& source, const key_set_ptr& destination) const;

private:
    container_t m_sets;
};

}  // namespace crypto
