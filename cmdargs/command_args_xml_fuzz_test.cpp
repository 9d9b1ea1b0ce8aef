// A random-mutation fuzz loop over the argument reader: whatever the text, it fails cleanly or
// yields a set that survives a write and read unchanged. Set ZU_FUZZ_SECONDS for a longer run.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "xml/testing/xml_mutator.h"

namespace pqx {
namespace {

// The set holds all four shapes ReadItem builds: plain values, a string array, a nested set and an
// array of sets.
std::vector<std::string> Seeds() {
    const feature_set_ptr_t features = MakeDefaultFeatureSet();
    CPQXCommandArgs args;
    args.SetString("host", std::string("db\t\"x\"<y>~"));
    args.SetPassword("password", "p~w");
    args.SetBoolean("tlsEnabled", true);
    args.SetUInt32("port", 27017);
    // ItemValueText ends each element with a line feed, so the one inside "b\nc" must be escaped
    // first; left bare, these three elements would read back as four.
    args.SetStringArray("list", std::vector<std::string>{"a", "", "b\nc"});
    const args_ptr_t nested = CPQXCommandArgs::Create();
    nested->SetInt64("n", -1);
    nested->SetStringArray("t", std::vector<std::string>{"~", "\n"});
    args.SetArgs("nested", nested);
    args.SetArgsArray("sets",
                      boost::make_shared<args_array_t>(args_array_t{nested, CPQXCommandArgs::Create()}));
    // The legacy text is later read with the default features, not those it was written with.
    return {args.ToXml(features), args.ToXml(MakeLegacyFeatureSet()), CPQXCommandArgs().ToXml(features)};
}

TEST(CommandArgsXmlFuzzTest, MutatedTextsFailCleanlyOrRoundTrip) {
    const feature_set_ptr_t features = MakeDefaultFeatureSet();
    const std::vector<std::string> seeds = Seeds();
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    xmlpp::xmltest::xml_mutator_t mutator(seed);
    uint64_t accepted = 0;
    const uint64_t iterations = xmlpp::xmltest::RunFuzzLoop([&](uint64_t) {
        const std::string text = mutator.Mutate(seeds[mutator.Below(static_cast<int>(seeds.size()))]);
        CPQXCommandArgs args;
        try {
            args.FromXml(features, text);
        } catch (const std::exception&) {
            // A rejected text ends only this iteration.
            return;
        }
        // From here on nothing is caught, so an accepted set that cannot be written or reread
        // fails the test.
        ++accepted;
        args.ToDebugString();
        // The comparison starts from this rewritten form, since a mutated text may be accepted yet
        // laid out differently.
        const std::string written = args.ToXml(features);
        CPQXCommandArgs back;
        back.FromXml(features, written);
        ASSERT_EQ(back.ToXml(features), written) << "from: " << text;
    });
    // Without this, a loop that never ran would pass.
    EXPECT_GT(iterations, 0u);
    RecordProperty("accepted", std::to_string(accepted));
}

}  // namespace
}  // namespace pqx
