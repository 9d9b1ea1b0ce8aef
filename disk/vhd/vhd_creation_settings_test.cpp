/*
 * Pins the exact stored forms of the VHD spec and scheme, their error messages, and the run
 * arithmetic of the layout. Most tests write a value, compare the text or search it for fragments,
 * then read it back and compare for equality. Failing input goes through FailureOf, whose result
 * is compared by its beginning or searched, since the rethrowing code adds context to a message. A
 * changed literal here means that data already stored in that form may no longer be readable.
 */
#include "disk/vhd/vhd_creation_settings.h"

#include <gtest/gtest.h>

#include "core/cnt/array.h"
#include "io/devices/mem_stream.h"
#include "tests/support/failure_of.h"

namespace disklib::vhd {
namespace {

using detail::vhd_scheme_t;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using spec_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// Spelled in the same braced lower-case form that ToString gives back, so the expected texts can
// contain it literally.
const guid::guid_t kSpecId = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");

// The 1000 is deliberately not a whole number of sectors: the maker turns it into 1024, the
// capacity expected wherever this spec is used.
vhd_creation_spec_t DynamicSpec() {
    return vhd_creation_spec_t::MakeDynamic(kSpecId, 1000, 42, {2, 4, 17}, 2097152);
}

TEST(VhdCreationSpec, MakersRoundTheCapacityUp) {
    EXPECT_EQ(DynamicSpec().capacity, 1024u);
    // 513 is one byte past a sector, the smallest excess that must add a whole one. No block size
    // is passed, so the value checked below comes from the maker.
    const auto fixed = vhd_creation_spec_t::MakeFixed(kSpecId, 513, 1, {});
    EXPECT_TRUE(fixed.fixed);
    EXPECT_EQ(fixed.capacity, 1024u);
    EXPECT_EQ(fixed.blockSize, 2097152u);
}

TEST(VhdCreationSpec, TextForm) {
    // Built with the constructor instead of a maker, because it doesn't round; the spec with
    // capacity 1000 further down depends on that.
    const vhd_creation_spec_t fixed(true, kSpecId, 1073741824, {2080, 16, 63}, 0, 2097152);
    const std::string text = vhd_creation_spec_t::ToString(fixed);
    EXPECT_EQ(text, "{1,0,{00112233-4455-6677-8899-aabbccddeeff},1073741824,2080,16,63,2097152}");
    EXPECT_EQ(vhd_creation_spec_t::FromString(text), fixed);
    // The text keeps the capacity as written; XML rounds it up.
    const vhd_creation_spec_t odd(false, kSpecId, 1000, {2, 4, 17}, 42, 2097152);
    EXPECT_EQ(vhd_creation_spec_t::FromString(vhd_creation_spec_t::ToString(odd)).capacity, 1000u);
    EXPECT_EQ(vhd_creation_spec_t::FromXml(vhd_creation_spec_t::ToXml(odd)).capacity, 1024u);
}

// The cases fail at successive stages: the first three at the length and brace check, the next two
// at the field count, with one and nine fields, and the last at number parsing, where eight fields
// are present but "x" is not a number.
TEST(VhdCreationSpec, TextErrors) {
    const std::string shortText =
        "vhd_creation_spec_t::FromString: Incorrect data, too short string (value = '";
    const std::string countText =
        "vhd_creation_spec_t::FromString: Incorrect number of parameters (value = '";
    struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", shortText + "')"},
        {"{", shortText + "{')"},
        {"1,0}", shortText + "1,0}')"},
        {"{}", countText + "{}')"},
        {"{1,0,{00112233-4455-6677-8899-aabbccddeeff},512,1,2,3,4,}",
         countText + "{1,0,{00112233-4455-6677-8899-aabbccddeeff},512,1,2,3,4,}')"},
        {"{1,0,{00112233-4455-6677-8899-aabbccddeeff},x,1,2,3,4}",
         "Cannot convert string value to signed integer. Given string: [x]."},
    };
    // Only as much of the failure as the expected text is compared, so anything that follows it is
    // left open.
    for (const auto& c : cases)
        EXPECT_EQ(FailureOf([&] { vhd_creation_spec_t::FromString(c.text); }).substr(0, c.expected.size()),
                  c.expected)
            << c.text;
}

TEST(VhdCreationSpec, XmlForm) {
    const vhd_creation_spec_t dynamic = DynamicSpec();
    const std::string xml = vhd_creation_spec_t::ToXml(dynamic);
    // The attributes are matched as one string, which pins their order as well as their values.
    EXPECT_NE(
        xml.find("<vhdSpec isFixed=\"false\" id=\"{00112233-4455-6677-8899-aabbccddeeff}\" capacity=\"1024\" "
                 "timeStamp=\"42\">"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<geometry cyl=\"2\" heads=\"4\" sectorsPerTrack=\"17\""), std::string::npos);
    EXPECT_NE(xml.find("<dynDiskDetails blockSize=\"2097152\""), std::string::npos);
    EXPECT_EQ(vhd_creation_spec_t::FromXml(xml), dynamic);

    const auto fixed = vhd_creation_spec_t::MakeFixed(kSpecId, 4096, 3, {1, 4, 17});
    const std::string fixedXml = vhd_creation_spec_t::ToXml(fixed);
    EXPECT_EQ(fixedXml.find("dynDiskDetails"), std::string::npos);
    // A fixed spec ignores a dynDiskDetails element and always gets the fixed block size.
    std::string withDetails = fixedXml;
    // The 4096 differs from the fixed block size, so the equality below would fail if the element
    // were read.
    withDetails.insert(withDetails.find("</vhdSpec>"), "<dynDiskDetails blockSize=\"4096\"/>");
    EXPECT_EQ(vhd_creation_spec_t::FromXml(withDetails), fixed);

    // Both the cause and the added context, which quotes the input, must be present; find leaves
    // their order open.
    const std::string missing = FailureOf([] { vhd_creation_spec_t::FromXml("<other/>"); });
    EXPECT_NE(missing.find("There is no node with the specified name: [vhdSpec]."), std::string::npos);
    EXPECT_NE(missing.find("Failed to de-serialize VHD disk backup metadata ('<other/>')."),
              std::string::npos);
}

TEST(VhdScheme, TextForm) {
    vhd_scheme_t scheme(DynamicSpec());
    scheme.GetLayout() = {{0, 2}, {10, 8}};
    const std::string text = scheme.ToString();
    EXPECT_EQ(text, "{v7.0}:" + vhd_creation_spec_t::ToString(DynamicSpec()) + ":2:0:2:10:8");
    vhd_scheme_t back;
    back.FromString(text);
    EXPECT_EQ(back.GetSpec(), DynamicSpec());
    EXPECT_EQ(back.GetLayout(), scheme.GetLayout());

    const std::string spec = vhd_creation_spec_t::ToString(DynamicSpec());
    vhd_scheme_t none;
    // A count of zero is the shortest valid scheme, with exactly three fields.
    none.FromString("{v7.0}:" + spec + ":0");
    EXPECT_TRUE(none.GetLayout().empty());
    const std::string parse = "vhd_scheme_t::FromString: Failed to parse disk scheme '";
    // The first case announces two runs, needing seven fields, and has six. In the case with the
    // largest int64_t, 2n + 3 would wrap to 1, so the count has to be refused by comparing it with
    // the single run present. The last has enough fields, but the final one is empty.
    struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"{v7.0}:" + spec + ":2:1:2:3", parse + "{v7.0}:" + spec + ":2:1:2:3'"},
        {"{v6.0}:" + spec + ":0",
         "vhd_scheme_t::FromString: Unknown version of disk scheme '{v6.0}:" + spec + ":0'"},
        {"{v7.0}:" + spec, parse + "{v7.0}:" + spec + "'"},
        {"{v7.0}", parse + "{v7.0}'"},
        {"{v7.0}:" + spec + ":-1", parse + "{v7.0}:" + spec + ":-1'"},
        {"{v7.0}:" + spec + ":9223372036854775807:1:2",
         parse + "{v7.0}:" + spec + ":9223372036854775807:1:2'"},
        {"{v7.0}:" + spec + ":1:1:", "Cannot convert string value to signed integer. Given string: []."},
    };
    for (const auto& c : cases) {
        // A new target for each case, so nothing parsed by one carries over into the next.
        vhd_scheme_t target;
        EXPECT_EQ(FailureOf([&] { target.FromString(c.text); }).substr(0, c.expected.size()), c.expected)
            << c.text;
    }
}

TEST(VhdScheme, MergeLayout) {
    using layout_t = vhd_scheme_t::layout_t;
    // In order: a run touching the front of a later one, a run beyond a gap of one block, a run
    // touching the end, two inserts in front of the same run, an empty layout, and a run already
    // covered. The second and third differ by one block and fix the border between appending and
    // joining.
    struct {
        layout_t layout;
        layout_t other;
        layout_t expected;
    } cases[] = {
        {{{0, 2}, {15, 3}}, {{10, 5}}, {{0, 2}, {10, 8}}},
        {{{0, 2}}, {{3, 1}}, {{0, 2}, {3, 1}}},
        {{{0, 2}}, {{2, 1}}, {{0, 3}}},
        {{{10, 2}}, {{0, 1}, {4, 1}}, {{0, 1}, {4, 1}, {10, 2}}},
        {{}, {{1, 1}}, {{1, 1}}},
        {{{5, 5}}, {{6, 1}}, {{5, 5}}},
    };
    for (const auto& c : cases) {
        vhd_scheme_t scheme;
        scheme.GetLayout() = c.layout;
        scheme.MergeLayout(c.other);
        EXPECT_EQ(scheme.GetLayout(), c.expected);
    }
}

TEST(VhdScheme, LayoutFromBitmap) {
    vhd_scheme_t scheme(DynamicSpec());
    // Six blocks, the last one set, so the final run has no clear bit after it and must end at the
    // block count.
    cnt::CBlocksBitMask bits(6 * 2097152, 2097152, false);
    for (uint64_t i : {0, 1, 2, 5})
        bits.SetBit(i, true);
    scheme.AddLayoutFromBitmap(bits);
    EXPECT_EQ(scheme.GetLayout(), (vhd_scheme_t::layout_t{{0, 3}, {5, 1}}));
    // Eight blocks of 512 bytes: the refusal is about the block size, whatever the bits hold.
    cnt::CBlocksBitMask other(4096, 512, true);
    EXPECT_EQ(
        FailureOf([&] { scheme.AddLayoutFromBitmap(other); }),
        "Size of the standard block for allocation matrix (512) differs from standard block size for VHD "
        "(2097152).");
}

TEST(VhdScheme, BinaryForm) {
    vhd_scheme_t scheme(DynamicSpec());
    // The first block number exceeds 32 bits to show what the four-byte field keeps: 4294967297
    // comes back as 1. The runs also stand out of order and must come back in the same order.
    scheme.GetLayout() = {{(1ull << 32) + 1, 3}, {7, 2}};
    spec_stream_t out;
    detail::WriteVhdSchemeAndLayout(scheme, out);
    spec_stream_t in(out.GetBuffer());
    const auto back = detail::ReadVhdSchemeAndLayout(in);
    EXPECT_EQ(back->GetSpec(), DynamicSpec());
    EXPECT_EQ(back->GetLayout(), (vhd_scheme_t::layout_t{{1, 3}, {7, 2}}));

    // Damaged records: an identifier length past the cap, a run count with no runs behind it.
    auto record = [](uint32_t idLength, uint32_t runs) {
        spec_stream_t s;
        // Builds the record by hand in the order Write uses: flag, eight-byte time stamp, id
        // length. That allows a length which does not match the text behind it.
        s << uint32_t{0} << uint64_t{1} << idLength;
        const std::string id = kSpecId.ToString();
        // The announced length may exceed the 38 characters of the id; the minimum keeps the write
        // within the string.
        s.WriteExactly(id.data(), std::min<size_t>(id.size(), idLength));
        s << uint64_t{512} << uint16_t{1} << uint8_t{2} << uint8_t{3} << uint32_t{4096} << runs;
        return s.GetBuffer();
    };
    // The first record is valid and shows that the hand-made layout is right, so the other two
    // fail for their damage alone. With 0xFFFFFFFF runs announced, the first read after the count
    // finds 0 of its 4 bytes.
    for (const auto& [idLength, runs, expected] : std::vector<std::tuple<uint32_t, uint32_t, std::string>>{
             {38, 0, kNoFailure},
             {1000000, 0, "The identifier text of 1000000 bytes is longer than the 64 bytes allowed."},
             {38, 0xFFFFFFFF,
              "Failed to retrieve value from the binary stream: received less bytes (0) than expected "
              "(4)."}}) {
        spec_stream_t s(record(idLength, runs));
        const std::string failure = FailureOf([&] { detail::ReadVhdSchemeAndLayout(s); });
        EXPECT_EQ(failure.substr(0, expected.size()), expected);
        // A record that reads well yields kNoFailure, which has no context to look for.
        if (expected != kNoFailure) {
            EXPECT_NE(failure.find("Failed to de-serialize VHD scheme and layout."), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace disklib::vhd
