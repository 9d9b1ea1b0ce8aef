#include "crypto/key_set_collection.h"

#include <gtest/gtest.h>

#include "crypto/testing/key_fixtures.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace {

using namespace cryptotest;
using crypto::CKeySetCollection;

// A set whose repair records name the given masters.
crypto::key_set_ptr Linked(uint8_t id, const std::vector<uint8_t>& masters) {
    crypto::repair_rec_list_t records;
    for (const uint8_t master : masters)
        records.push_back(Record(Id(master, 0)));
    return Set(Id(id, 0), crypto::enStorageRole, L"ab", {}, records);
}

std::string Chain(const crypto::key_set_collection_ptr& path) {
    if (!path) return "none";
    std::string text;
    for (const crypto::key_set_ptr& set : *path)
        text += (text.empty() ? "" : " ") + set->GetId()->ToString().substr(0, 2);
    return text;
}

size_t CycleWarnings(const logging::log_capture_t& capture) {
    size_t count = 0;
    for (const std::string& line : capture.GetLines())
        count += line.find("There is a circle in path from source key to destination") != std::string::npos
                     ? 1
                     : 0;
    return count;
}

TEST(KeySetCollection, FindPathTable) {
    // 01 <- 02 <- 03 (long way), 01 <- 04 (short way to 05), 06 <-> 07 cycle, 08 names an absent 99.
    CKeySetCollection sets;
    // 20 <- 21 and 20 <- 22 (two chains of one length); 20 <- 24 <- 25 and 24 <- 26 (two that meet).
    for (const crypto::key_set_ptr& set :
         {Linked(1, {}), Linked(2, {1}), Linked(3, {2}), Linked(4, {1}), Linked(6, {7}), Linked(7, {6}),
          Linked(8, {0x99}), Linked(0x20, {}), Linked(0x21, {0x20}), Linked(0x22, {0x20}),
          Linked(0x24, {0x20}), Linked(0x25, {0x24}), Linked(0x26, {0x24})})
        sets.Add(set);
    const crypto::key_set_ptr longAndShort = Linked(5, {3, 4});  // the long chain's master comes first
    struct case_t {
        const char* name;
        crypto::key_set_ptr source;
        crypto::key_set_ptr destination;
        std::string chain;
        size_t warnings;
    };
    const case_t cases[] = {
        {"same id", Linked(2, {}), Linked(2, {9}), "02", 0},
        {"no destination", Linked(2, {}), crypto::key_set_ptr(), "02", 0},
        {"neither", crypto::key_set_ptr(), crypto::key_set_ptr(), "", 0},
        {"no source", crypto::key_set_ptr(), Linked(2, {}), "none", 0},
        {"one link", Linked(1, {}), Linked(2, {1}), "01 02", 0},
        {"two links", Linked(1, {}), Linked(3, {2}), "01 02 03", 0},
        {"the shorter chain", Linked(1, {}), longAndShort, "01 04 05", 0},
        {"cycle", Linked(1, {}), Linked(6, {7}), "none", 1},
        {"absent master", Linked(1, {}), Linked(8, {0x99}), "none", 0},
        {"equal lengths: the first repair record's", Linked(0x20, {}), Linked(0x23, {0x21, 0x22}), "20 21 23",
         0},
        {"the same, records swapped", Linked(0x20, {}), Linked(0x23, {0x22, 0x21}), "20 22 23", 0},
        {"chains that meet: the first to get there", Linked(0x20, {}), Linked(0x27, {0x26, 0x25}),
         "20 24 26 27", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const logging::log_capture_t capture;
        const crypto::key_set_collection_ptr path = sets.FindPath(c.source, c.destination);
        EXPECT_EQ(Chain(path), c.chain);
        EXPECT_EQ(CycleWarnings(capture), c.warnings);
    }

    // K0 is the collection's own object; the rest are copies; a one-element chain is the destination.
    const crypto::key_set_ptr destination = Linked(3, {2});
    const crypto::key_set_collection_ptr path = sets.FindPath(Linked(1, {}), destination);
    ASSERT_EQ(path->GetCount(), 3u);
    EXPECT_EQ((*path)[0], sets[0]);
    EXPECT_NE((*path)[1], sets[1]);
    EXPECT_NE((*path)[2], destination);
    const crypto::key_set_ptr same = Linked(2, {});
    EXPECT_EQ((*sets.FindPath(same, same))[0], same);
    EXPECT_NE((*sets.FindPath(same, crypto::key_set_ptr()))[0], same);
}

// Key sets that all name each other as masters (a clique of 14) have billions of simple paths
// between them; the search reaches each key set once. Member 14 also leads to the source through a
// tail of ten more key sets, so that the chain to find is long.
TEST(KeySetCollection, FindPathThroughDenselyLinkedSets) {
    constexpr uint8_t kClique = 14;
    constexpr uint8_t kTail = 0x40;
    constexpr uint8_t kTailLength = 10;
    constexpr uint8_t kSource = 0x60;
    CKeySetCollection sets;
    for (uint8_t id = 1; id <= kClique; ++id) {
        std::vector<uint8_t> masters;
        for (uint8_t other = 1; other <= kClique; ++other)
            if (other != id) masters.push_back(other);
        if (id == kClique) masters.push_back(kTail);
        sets.Add(Linked(id, masters));
    }
    for (uint8_t i = 0; i < kTailLength; ++i)
        sets.Add(Linked(kTail + i, {static_cast<uint8_t>(i + 1 < kTailLength ? kTail + i + 1 : kSource)}));
    sets.Add(Linked(kSource, {}));

    EXPECT_EQ("60 49 48 47 46 45 44 43 42 41 40 0e 01", Chain(sets.FindPath(Linked(kSource, {}), sets[0])));
    // A source that no chain reaches: every key set is reached and none of them is it.
    EXPECT_EQ("none", Chain(sets.FindPath(Linked(0x7f, {}), sets[0])));
    // Every link back to a key set on the chain that reached it is a circle, and is reported.
    const logging::log_capture_t capture;
    EXPECT_EQ("none", Chain(sets.FindPath(Linked(0x7f, {}), sets[0])));
    EXPECT_GT(CycleWarnings(capture), 0u);
}

TEST(KeySetCollection, LookupsAndSelections) {
    CKeySetCollection sets;
    EXPECT_TRUE(sets.HasNoKeys());
    EXPECT_TRUE(sets.AllHaveKeys());
    EXPECT_FALSE(sets.GetFirst());
    const crypto::key_set_ptr user = Set(Id(1), crypto::enUserRole, L"ab", {Key(crypto::enPublicKey, "k")});
    const crypto::key_set_ptr meta = Set(Id(2), crypto::enMetaRole);
    sets.Add(meta);
    sets.AddFirst(user);
    EXPECT_FALSE(sets.HasNoKeys());
    EXPECT_FALSE(sets.AllHaveKeys());
    EXPECT_EQ(sets.FindKeySet(*Id(2)), meta);
    EXPECT_EQ(sets.GetKeySet(Id(1)), user);
    EXPECT_FALSE(sets.FindKeySet(*Id(3)));
    EXPECT_EQ(testsupport::FailureOf([&] { sets.GetKeySet(*Id(3)); }),
              "Keyset '" + Id(3)->ToString() + "' not found.");
    EXPECT_EQ(testsupport::FailureOf([&] { sets.FindKeySet(crypto::key_set_id_ptr()); }),
              "Key set ID is not specified.");
    EXPECT_EQ(testsupport::FailureOf([&] { sets.Add(crypto::key_set_ptr()); }), "Key set is not specified.");

    const crypto::key_set_ptr first = sets.GetFirst();
    EXPECT_NE(first, user);
    EXPECT_TRUE(first->IsEqual(user));
    EXPECT_TRUE(sets.HasRole(crypto::enMetaRole));
    EXPECT_FALSE(sets.HasRole(crypto::enAgentRole));
    EXPECT_FALSE(sets.FindFirstByRole(crypto::enAgentRole));
    EXPECT_TRUE(sets.FindFirstByRole(crypto::enMetaRole)->IsEqual(meta));
    EXPECT_EQ(sets.SelectByRole(crypto::enUserRole)->GetCount(), 1u);
    EXPECT_EQ(sets.SelectByAlgorithm(crypto::enAes256Cbc)->GetCount(), 2u);
    EXPECT_EQ(sets.SelectByAlgorithm(crypto::enRsa)->GetCount(), 0u);
    const crypto::key_set_collection_ptr clone = sets.Clone();
    EXPECT_NE((*clone)[0], user);
    EXPECT_TRUE(clone->IsEqual(sets));
    CKeySetCollection more;
    more.AddRange(sets);
    more.AddRange(sets);
    EXPECT_EQ(more.GetCount(), 4u);
}

TEST(KeySetCollection, EqualityIgnoresOrder) {
    const auto collection = [](std::initializer_list<crypto::key_set_ptr> sets) {
        CKeySetCollection c;
        for (const crypto::key_set_ptr& set : sets)
            c.Add(set);
        return c;
    };
    const CKeySetCollection abc = collection({Set(Id(1)), Set(Id(2)), Set(Id(3))});
    EXPECT_TRUE(abc.IsEqual(collection({Set(Id(3)), Set(Id(1)), Set(Id(2))})));
    EXPECT_FALSE(abc.IsEqual(collection({Set(Id(3)), Set(Id(1)), Set(Id(2), crypto::enUserRole)})));
    EXPECT_FALSE(abc.IsEqual(collection({Set(Id(3)), Set(Id(1))})));
    EXPECT_TRUE(CKeySetCollection().IsEqual(CKeySetCollection()));
}

TEST(KeySetCollection, BinaryFormKeepsTheOrder) {
    CKeySetCollection sets;
    sets.Add(Set(Id(3)));
    sets.Add(Set(Id(1), crypto::enUserRole, L"x", {Key(crypto::enPublicKey, "k")}, {Record(Id(9))}));
    sets.Add(Set(Id(2)));
    const std::string bytes = Written(sets);
    EXPECT_EQ(Hex(bytes.substr(0, 4)), "03000000");
    EXPECT_EQ(bytes.substr(4, 54), Written(*sets[0]));
    const crypto::key_set_collection_ptr back = CKeySetCollection::Deserialize(*Reader(bytes));
    EXPECT_EQ(Chain(back), "03 01 02");
    EXPECT_TRUE(back->IsEqual(sets));
    EXPECT_EQ((*back)[1]->GetRepairRecords().size(), 1u);

    const boost::shared_ptr<plain_stream_t> device = Reader(bytes);
    EXPECT_EQ(CKeySetCollection::Deserialize(boost::shared_ptr<io::io_dev_t>(device))->GetCount(), 3u);
    EXPECT_EQ(
        testsupport::FailureLines([&] { CKeySetCollection::Deserialize(*Reader(bytes.substr(0, 3))); }, "-"),
        "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");
    EXPECT_EQ(
        testsupport::FailureLines([&] { CKeySetCollection::Deserialize(*Reader(bytes.substr(0, 60))); }, "-"),
        "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
}

}  // namespace
