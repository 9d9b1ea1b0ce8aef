#pragma once

#include <boost/shared_ptr.hpp>
#include <set>
#include <string>
#include <vector>

namespace pqx {

// Protocol features two parties agree on before they exchange argument sets. The numbers travel
// between peers, so they never change; 2 to 9 name nothing.
enum EPqxFeature : int {
    EUnknownFeature = -1,
    EEscape95U3A = 0,
    EEscape95U4 = 1,
    EBinaryTransferSupport12A = 10,
};

// Name of a feature as peers exchange it, or EUnknownFeature (-1) for any other text.
int FeatureFromString(const std::string& name);
// Name of 0, 1 or 10; any other identifier throws.
std::string FeatureToString(int id);

// An ordered set of feature identifiers (ascending, no duplicates). A value: one thread builds it,
// after that it is only read, so it carries no lock.
class CPqxFeatureSet {
public:
    bool HasFeature(int id) const { return m_features.count(id) != 0; }
    // -1 is ignored; any other value is kept, even one that names no feature.
    void AddFeature(int id);
    // Unknown names are dropped silently: a newer peer may offer features this side does not know.
    void AddFeatureByName(const std::string& name);

    // Names in ascending identifier order joined by ", "; throws for an identifier without a name.
    std::string ToString() const;
    boost::shared_ptr<std::vector<std::string>> ToStringArray() const;

    const std::set<int>& Features() const { return m_features; }

private:
    std::set<int> m_features;
};

using feature_set_ptr_t = boost::shared_ptr<CPqxFeatureSet>;

class CPqxFeature {
public:
    // A set from the names a peer sent; unknown names are skipped, duplicates collapse.
    static feature_set_ptr_t Create(const boost::shared_ptr<std::vector<std::string>>& names);
};

// Only the older escaping.
feature_set_ptr_t MakeLegacyFeatureSet();
// What this side supports: both escapings and the binary transfer.
feature_set_ptr_t MakeDefaultFeatureSet();
// What this side (the default set) and the peer have in common, with at most one escaping: the
// newer one when both sides have it.
feature_set_ptr_t MakeSharedFeatureSet(const feature_set_ptr_t& peer);

}  // namespace pqx
