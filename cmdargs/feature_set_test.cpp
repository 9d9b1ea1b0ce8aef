#include "cmdargs/feature_set.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "cmdargs/testing/failure_of.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

std::vector<int> Ids(const feature_set_ptr_t& set) {
    return {set->Features().begin(), set->Features().end()};
}

boost::shared_ptr<std::vector<std::string>> Names(std::vector<std::string> names) {
    return boost::make_shared<std::vector<std::string>>(std::move(names));
}

TEST(FeatureSetTest, NamesAndIdentifiers) {
    EXPECT_EQ(FeatureFromString("Serialization.Escape95U3A"), EEscape95U3A);
    EXPECT_EQ(FeatureFromString("Serialization.Escape95U4"), EEscape95U4);
    EXPECT_EQ(FeatureFromString("BinaryTransferSupport12A"), EBinaryTransferSupport12A);
    for (const char* unknown : {"serialization.escape95u4", "", "Serialization.Escape95U4 ", "Escape95U4"}) {
        EXPECT_EQ(FeatureFromString(unknown), EUnknownFeature) << unknown;
    }
    EXPECT_EQ(FeatureToString(EEscape95U4), "Serialization.Escape95U4");
    EXPECT_EQ(FailureOf([] { FeatureToString(5); }),
              "Failed to get string representation of PQX feature '5'");
    EXPECT_EQ(FailureOf([] { FeatureToString(-1); }),
              "Failed to get string representation of PQX feature '-1'");
}

TEST(FeatureSetTest, FactorySets) {
    EXPECT_EQ(MakeDefaultFeatureSet()->ToString(),
              "Serialization.Escape95U3A, Serialization.Escape95U4, BinaryTransferSupport12A");
    EXPECT_EQ(*MakeDefaultFeatureSet()->ToStringArray(),
              (std::vector<std::string>{"Serialization.Escape95U3A", "Serialization.Escape95U4",
                                        "BinaryTransferSupport12A"}));
    EXPECT_EQ(Ids(MakeLegacyFeatureSet()), std::vector<int>{EEscape95U3A});
    EXPECT_EQ(CPqxFeatureSet().ToString(), "");
    EXPECT_TRUE(CPqxFeatureSet().ToStringArray()->empty());
}

TEST(FeatureSetTest, CreateFromNames) {
    const auto set = CPqxFeature::Create(Names({"BinaryTransferSupport12A", "Serialization.Escape95U4",
                                                "Unknown.Feature", "BinaryTransferSupport12A"}));
    EXPECT_EQ(Ids(set), (std::vector<int>{EEscape95U4, EBinaryTransferSupport12A}));
    EXPECT_TRUE(Ids(CPqxFeature::Create(Names({}))).empty());
    EXPECT_TRUE(Ids(CPqxFeature::Create(Names({"serialization.escape95u4"}))).empty());
    EXPECT_EQ(FailureOf([] { CPqxFeature::Create(nullptr); }),
              "CPqxFeature::Create(): Incorrect parameter <value: {null}>");
}

TEST(FeatureSetTest, AddFeature) {
    CPqxFeatureSet set;
    set.AddFeature(-1);
    set.AddFeatureByName("nothing");
    EXPECT_TRUE(set.Features().empty());
    set.AddFeatureByName("Serialization.Escape95U3A");
    set.AddFeature(EEscape95U3A);
    EXPECT_EQ(set.Features().size(), 1u);
    set.AddFeature(5);
    EXPECT_TRUE(set.HasFeature(5));
    EXPECT_FALSE(set.HasFeature(EEscape95U4));
    EXPECT_EQ(FailureOf([&] { set.ToString(); }), "Failed to get string representation of PQX feature '5'");
}

TEST(FeatureSetTest, SharedSetKeepsOneEscaping) {
    const auto onlyNew = CPqxFeature::Create(Names({"Serialization.Escape95U4"}));
    const auto binaryOnly = CPqxFeature::Create(Names({"BinaryTransferSupport12A"}));
    struct SCase {
        feature_set_ptr_t peer;
        std::vector<int> shared;
    };
    const SCase cases[] = {
        {MakeDefaultFeatureSet(), {EEscape95U4, EBinaryTransferSupport12A}},
        {MakeLegacyFeatureSet(), {EEscape95U3A}},
        {boost::make_shared<CPqxFeatureSet>(), {}},
        {onlyNew, {EEscape95U4}},
        {binaryOnly, {EBinaryTransferSupport12A}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(MakeSharedFeatureSet(c.peer)), c.shared) << c.peer->ToString();
    EXPECT_EQ(FailureOf([] { MakeSharedFeatureSet(nullptr); }),
              "MakeSharedFeatureSet(): Incorrect parameter <peer: {null}>");
}

}  // namespace
}  // namespace pqx
