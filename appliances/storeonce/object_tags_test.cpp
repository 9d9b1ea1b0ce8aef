#include "appliances/storeonce/object_tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>
#include <cstring>

#include "core/text/encoding.h"
#include "tests/support/failure_of.h"

namespace {

using namespace storeonce;
using testing::HasSubstr;

TEST(StoreOnceTags, TheRecordTakesAtMost511Bytes) {
    const auto record = MakeTagList(std::string(511, 't'));
    EXPECT_EQ(record->length, 511u);
    EXPECT_EQ(record->text[510], 't');
    EXPECT_EQ(record->text[511], '\0');
    EXPECT_THAT(testsupport::FailureOf([] { MakeTagList(std::string(512, 't')); }),
                HasSubstr("Tags string length is exceeds the limit. Length: [512], Limit: [512]"));
    const auto empty = MakeTagList(std::string());
    EXPECT_EQ(empty->length, 0u);
    EXPECT_EQ(MakeTagList(tags_t{"a", "", "b"})->length, 4u);
    EXPECT_EQ(std::string(MakeTagList(tags_t{"a", "", "b"})->text), "a  b");
}

TEST(StoreOnceTags, DefaultTagsFromKeys) {
    struct SCase {
        std::wstring key;
        std::string text;
    };
    const std::vector<SCase> cases = {
        {L"|job7|file.zbk", "OrselTarn job7 FullBackup"},
        {L"|job7|file.ZBK", "OrselTarn job7 FullBackup"},
        {L"|job7|sub|file.zib", "OrselTarn job7 Incremental"},
        {L"|job7|file.zbm", "OrselTarn job7 MetaFile"},
        {L"|job7|data.zblob", "OrselTarnNAS job7 "},
        {L"|j|x.ZINDEX", "OrselTarnNAS j "},
        {L"|j|x.nastemp", "OrselTarnNAS j "},
        {L"file", "OrselTarn  "},
        {L"|file.zbk", "OrselTarn  FullBackup"},
        // the type is read after the last "." of the whole key, even inside a folder name
        {L"|job.v2|file.zbk", "OrselTarn job.v2 FullBackup"},
        {L"|job.zbk|file", "OrselTarn job.zbk "},
    };
    for (const SCase& c : cases) {
        const tags_t tags = MakeDefaultObjectTags(c.key);
        EXPECT_EQ(tags.size(), 3u);
        EXPECT_EQ(JoinTags(tags), c.text) << WideToUtf8(c.key);
    }
    EXPECT_EQ(GetSecondKeyComponent(L"|j\u00e9|f"), "j\xc3\xa9");
}

TEST(StoreOnceTags, ParsingAndTexts) {
    EXPECT_EQ(ParseTagList("a  b"), (tags_t{"a", "", "b"}));
    EXPECT_EQ(ParseTagList(""), (tags_t{""}));
    EXPECT_EQ(ParseTagList(" a "), (tags_t{"", "a", ""}));
    EXPECT_EQ(TagsToText({"a", "", "b"}), "a;;b");
    EXPECT_EQ(JoinTags(ParseTagList("OrselTarn job7 FullBackup")), "OrselTarn job7 FullBackup");
}

TEST(StoreOnceTags, ImmutabilityOnlyGrows) {
    struct SCase {
        tags_t tags;
        uint64_t value;
        bool changed;
        tags_t after;
    };
    const std::vector<SCase> cases = {
        {{"a", "Immutable", "100"}, 50, false, {"a", "Immutable", "100"}},
        {{"a", "Immutable", "100"}, 100, false, {"a", "Immutable", "100"}},
        {{"a", "Immutable", "100", "b"}, 200, true, {"a", "Immutable", "200", "b"}},
        {{"a", "b"}, 7, true, {"a", "b", "Immutable", "7"}},
        // letter case counts
        {{"immutable", "5"}, 7, true, {"immutable", "5", "Immutable", "7"}},
    };
    for (SCase c : cases) {
        EXPECT_EQ(SetImmutablePeriod(c.tags, c.value), c.changed) << TagsToText(c.after);
        EXPECT_EQ(c.tags, c.after);
        EXPECT_EQ(GetImmutablePeriod(c.tags), c.changed ? c.value : GetImmutablePeriod(c.after));
    }
    EXPECT_EQ(GetImmutablePeriod({"a"}), boost::none);
    EXPECT_EQ(GetImmutableTag(), "Immutable");

    tags_t last{"a", "Immutable"};
    const std::string expected =
        "Invalid object tags list. After \"Immutable\" tag should be period tag. Tags list: [a;Immutable]";
    EXPECT_THAT(testsupport::FailureOf([&] { GetImmutablePeriod(last); }), HasSubstr(expected));
    EXPECT_THAT(testsupport::FailureOf([&] { SetImmutablePeriod(last, 5); }), HasSubstr(expected));
    EXPECT_EQ(last, (tags_t{"a", "Immutable"}));
    EXPECT_EQ(testsupport::FailureOf([] {
                  GetImmutablePeriod({"Immutable", "soon"});
              }),
              "Cannot convert string value to unsigned integer. Given string: [soon].");
}

}  // namespace
