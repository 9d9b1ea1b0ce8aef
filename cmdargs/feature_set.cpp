#include "cmdargs/feature_set.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace pqx {

namespace {

struct SFeatureName {
    int id;
    const char* name;
};

constexpr SFeatureName kFeatureNames[] = {
    {EEscape95U3A, "Serialization.Escape95U3A"},
    {EEscape95U4, "Serialization.Escape95U4"},
    {EBinaryTransferSupport12A, "BinaryTransferSupport12A"},
};

}  // namespace

int FeatureFromString(const std::string& name) {
    for (const auto& entry : kFeatureNames) {
        if (name == entry.name) return entry.id;
    }
    return EUnknownFeature;
}

std::string FeatureToString(int id) {
    for (const auto& entry : kFeatureNames) {
        if (id == entry.id) return entry.name;
    }
    throw exc::runtime_exc_t("Failed to get string representation of PQX feature '" + std::to_string(id) +
                             "'");
}

void CPqxFeatureSet::AddFeature(int id) {
    if (id == EUnknownFeature) return;
    m_features.insert(id);
}

void CPqxFeatureSet::AddFeatureByName(const std::string& name) {
    AddFeature(FeatureFromString(name));
}

std::string CPqxFeatureSet::ToString() const {
    std::string text;
    for (int id : m_features) {
        if (!text.empty()) text += ", ";
        text += FeatureToString(id);
    }
    return text;
}

boost::shared_ptr<std::vector<std::string>> CPqxFeatureSet::ToStringArray() const {
    auto names = boost::make_shared<std::vector<std::string>>();
    names->reserve(m_features.size());
    for (int id : m_features)
        names->push_back(FeatureToString(id));
    return names;
}

feature_set_ptr_t CPqxFeature::Create(const boost::shared_ptr<std::vector<std::string>>& names) {
    if (!names) throw exc::runtime_exc_t("CPqxFeature::Create(): Incorrect parameter <value: {null}>");
    auto set = boost::make_shared<CPqxFeatureSet>();
    for (const auto& name : *names)
        set->AddFeatureByName(name);
    return set;
}

feature_set_ptr_t MakeLegacyFeatureSet() {
    auto set = boost::make_shared<CPqxFeatureSet>();
    set->AddFeature(EEscape95U3A);
    return set;
}

feature_set_ptr_t MakeDefaultFeatureSet() {
    auto set = boost::make_shared<CPqxFeatureSet>();
    set->AddFeature(EEscape95U3A);
    set->AddFeature(EEscape95U4);
    set->AddFeature(EBinaryTransferSupport12A);
    return set;
}

feature_set_ptr_t MakeSharedFeatureSet(const feature_set_ptr_t& peer) {
    if (!peer) throw exc::runtime_exc_t("MakeSharedFeatureSet(): Incorrect parameter <peer: {null}>");
    const auto ours = MakeDefaultFeatureSet();
    const auto both = [&](int id) { return ours->HasFeature(id) && peer->HasFeature(id); };
    auto shared = boost::make_shared<CPqxFeatureSet>();
    // One escaping only, so both sides pick the same one whatever order they test in.
    if (both(EEscape95U4)) {
        shared->AddFeature(EEscape95U4);
    } else if (both(EEscape95U3A)) {
        shared->AddFeature(EEscape95U3A);
    }
    if (both(EBinaryTransferSupport12A)) shared->AddFeature(EBinaryTransferSupport12A);
    return shared;
}

}  // namespace pqx
