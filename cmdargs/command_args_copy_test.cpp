#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "cmdargs/command_args.h"
#include "cmdargs/testing/failure_of.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

// key=value lines of a set's scalar items, in key order.
std::vector<std::string> Dump(const args_ptr_t& args) {
    std::vector<std::string> lines;
    for (const auto& [key, item] : args->Items())
        lines.push_back(key + "=" + item.value);
    return lines;
}

args_ptr_t Make(std::initializer_list<std::pair<const char*, const char*>> items) {
    auto args = CPQXCommandArgs::Create();
    for (const auto& [key, value] : items)
        args->SetString(key, std::string(value));
    return args;
}

TEST(CommandArgsCopyTest, CloneIsDeep) {
    auto source = Make({{"a", "1"}});
    auto nested = Make({{"n", "1"}});
    source->SetArgs("nested", nested);
    source->SetStringArray("arr", std::vector<std::string>{"x"});
    source->SetArgsArray("narr", boost::make_shared<args_array_t>(1, Make({{"e", "1"}})));
    source->SetBinaryData(cnt::MakeSharedArray("b", 1));

    const auto clone = source->Clone();
    nested->SetString("n", std::string("2"));
    source->SetString("a", std::string("2"));
    source->Items().at("arr").values->push_back("y");
    source->Items().at("narr").argsArray->at(0)->SetString("e", std::string("2"));

    EXPECT_EQ(clone->GetString("a"), "1");
    EXPECT_EQ(clone->GetArgs("nested")->GetString("n"), "1");
    EXPECT_EQ(*clone->GetStringArray("arr"), std::vector<std::string>{"x"});
    EXPECT_EQ(clone->GetArgsArray("narr")->at(0)->GetString("e"), "1");
    EXPECT_FALSE(clone->HasBinaryData());  // the payload is never copied
}

TEST(CommandArgsCopyTest, MoveReplacesTheTarget) {
    auto target = Make({{"old", "1"}, {"a", "0"}});
    auto source = Make({{"a", "1"}, {"b", "2"}});
    CPQXCommandArgs::Move(target, source);
    EXPECT_EQ(Dump(target), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(Dump(source), (std::vector<std::string>{"a=1", "b=2"}));
    target->SetString("a", std::string("changed"));
    EXPECT_EQ(source->GetString("a"), "1");

    // Onto itself: nothing is lost.
    CPQXCommandArgs::Move(source, source);
    EXPECT_EQ(Dump(source), (std::vector<std::string>{"a=1", "b=2"}));

    EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::Move(nullptr, nullptr); }),
              "CPQXCommandArgs::Move(): Incorrect parameter <target: {null}>");
    EXPECT_EQ(FailureOf([&] { CPQXCommandArgs::Move(target, nullptr); }),
              "CPQXCommandArgs::Move(): Incorrect parameter <source: {null}>");
    EXPECT_EQ(Dump(target), (std::vector<std::string>{"a=changed", "b=2"}));
}

TEST(CommandArgsCopyTest, MergeNeverOverwritesAndAddWithPrefixAlways) {
    auto args = Make({{"a", "mine"}, {"P.b", "mine"}});
    const auto source = Make({{"a", "theirs"}, {"b", "theirs"}});
    args->Merge(source);
    EXPECT_EQ(Dump(args), (std::vector<std::string>{"P.b=mine", "a=mine", "b=theirs"}));
    args->AddArgsWithPrefix(source, "P");
    EXPECT_EQ(Dump(args), (std::vector<std::string>{"P.a=theirs", "P.b=theirs", "a=mine", "b=theirs"}));

    // A set added to itself gets one copy of each item it had, not copies of the copies.
    auto self = Make({{"x", "1"}});
    self->AddArgsWithPrefix(self, "x");
    EXPECT_EQ(Dump(self), (std::vector<std::string>{"x=1", "x.x=1"}));
    self->Merge(self);
    EXPECT_EQ(Dump(self), (std::vector<std::string>{"x=1", "x.x=1"}));

    EXPECT_EQ(FailureOf([&] { args->Merge(nullptr); }),
              "CPQXCommandArgs::Merge(): Incorrect parameter <source: {null}>");
    EXPECT_EQ(FailureOf([&] { args->AddArgsWithPrefix(nullptr, "P"); }),
              "CPQXCommandArgs::AddArgsWithPrefix(): Incorrect parameter <source: {null}>");
}

TEST(CommandArgsCopyTest, GroupsByPrefixIgnoreLetterCase) {
    const auto args = Make({{"Opt.A", "1"}, {"opt.B", "2"}, {"Option", "3"}, {"Opt", "4"}, {"Other.A", "5"}});
    EXPECT_EQ(Dump(args->GetArgsWithPrefix("Opt")), (std::vector<std::string>{"Opt.A=1", "opt.B=2"}));
    EXPECT_EQ(Dump(args->GetInnerArgsWithPrefix("Opt")), (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_EQ(Dump(args->GetInnerArgsWithPrefix("OPT")), (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_TRUE(args->GetInnerArgsWithPrefix("None")->Items().empty());
}

TEST(CommandArgsCopyTest, InnerArrays) {
    const std::string missingCount =
        "CPQXCommandArgs::GetInnerArrayWithPrefix(): Failed to extract array of arguments with prefix "
        "'Disk'.";
    struct SCase {
        const char* name;
        std::vector<std::pair<const char*, const char*>> items;
        std::vector<std::vector<std::string>> elements;  // each element's Dump
        std::string failure;
    };
    const SCase cases[] = {
        {"two elements, other letter case",
         {{"Disk.Count", "2"}, {"Disk[0].Path", "a"}, {"Disk[1].Path", "b"}, {"disk[1].Size", "5"}},
         {{"Path=a"}, {"Path=b", "Size=5"}},
         kNoFailure},
        {"element without items stays empty",
         {{"Disk.Count", "3"}, {"Disk[2].Path", "c"}},
         {{}, {}, {"Path=c"}},
         kNoFailure},
        {"inner key keeps its dots and brackets",
         {{"Disk.Count", "1"}, {"Disk[0].a.b[1]", "x"}},
         {{"a.b[1]=x"}},
         kNoFailure},
        {"count zero", {{"Disk.Count", "0"}}, {}, kNoFailure},
        {"count text read leniently", {{"Disk.Count", "1 disk"}, {"Disk[0].P", "x"}}, {{"P=x"}}, kNoFailure},
        {"index out of range",
         {{"Disk.Count", "1"}, {"Disk[1].Path", "b"}},
         {},
         "CPQXCommandArgs::GetInnerArrayWithPrefix(): Array index out of a range. Count = 1, FullKeyName = "
         "'Disk[1].Path'."},
        {"negative index",
         {{"Disk.Count", "1"}, {"Disk[-1].Path", "b"}},
         {},
         "CPQXCommandArgs::GetInnerArrayWithPrefix(): Array index out of a range. Count = 1, FullKeyName = "
         "'Disk[-1].Path'."},
        {"negative count",
         {{"Disk.Count", "-2"}},
         {},
         "CPQXCommandArgs::GetInnerArrayWithPrefix(): Incorrect <count: -2> value."},
        {"no count", {{"Disk[0].Path", "a"}}, {}, missingCount},
        {"count in other letter case", {{"disk.Count", "1"}, {"Disk[0].Path", "a"}}, {}, missingCount},
        {"malformed indexed key",
         {{"Disk.Count", "1"}, {"Disk[].Path", "a"}},
         {},
         "CPQXCommandArgs::ExtractIndexAndKeyName(3): Full name has incorrect format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = CPQXCommandArgs::Create();
        for (const auto& [key, value] : c.items)
            args->SetString(key, std::string(value));
        args_array_ptr_t result;
        EXPECT_EQ(FailureOf([&] { result = args->GetInnerArrayWithPrefix("Disk"); }), c.failure);
        if (c.failure != kNoFailure) continue;
        std::vector<std::vector<std::string>> elements;
        for (const auto& element : *result)
            elements.push_back(Dump(element));
        EXPECT_EQ(elements, c.elements);
    }

    auto nestedCount = CPQXCommandArgs::Create();
    nestedCount->SetStringArray("Disk.Count", std::vector<std::string>{"1"});
    EXPECT_EQ(FailureOf([&] { nestedCount->GetInnerArrayWithPrefix("Disk"); }),
              "Agent: Failed to convert argument 'Disk.Count' with array type {EStringArray} to scalar type");
}

TEST(CommandArgsCopyTest, ExtractIndexAndKeyName) {
    const auto bad = [](int code) {
        return "CPQXCommandArgs::ExtractIndexAndKeyName(" + std::to_string(code) +
               "): Full name has incorrect format.";
    };
    struct SCase {
        std::string key;
        int32_t index;
        std::string subKey;
        std::string failure;
    };
    const SCase cases[] = {
        {"Disk[0].Path", 0, "Path", kNoFailure},
        {"Disk[12].a.b", 12, "a.b", kNoFailure},
        {"Disk[ 3].x", 3, "x", kNoFailure},
        {"Disk[x].y", 0, "y", kNoFailure},
        {"Disk[99999999999].y", 2147483647, "y", kNoFailure},
        {"Disk[1].", 1, "", kNoFailure},
        {"DiskPath", 0, "", bad(1)},
        {"Disk[0]Path", 0, "", bad(1)},
        {"Disk0].Path", 0, "", bad(1)},
        {"Disk]0[.Path", 0, "", bad(2)},
        {"a.b[0].c", 0, "", bad(2)},
        {"Disk[].Path", 0, "", bad(3)},
    };
    for (const auto& c : cases) {
        std::pair<int32_t, std::string> result;
        EXPECT_EQ(FailureOf([&] { result = CPQXCommandArgs::ExtractIndexAndKeyName(c.key); }), c.failure)
            << c.key;
        if (c.failure != kNoFailure) continue;
        EXPECT_EQ(result.first, c.index) << c.key;
        EXPECT_EQ(result.second, c.subKey) << c.key;
    }
}

TEST(CommandArgsCopyTest, MakeStringArrayKeepsTheSortedOrder) {
    EXPECT_EQ(*CPQXCommandArgs::MakeStringArray({"b", "a", "B"}), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_TRUE(CPQXCommandArgs::MakeStringArray({})->empty());
}

}  // namespace
}  // namespace pqx
