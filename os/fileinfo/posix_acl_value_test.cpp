#include "os/fileinfo/posix_acl_value.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "os/fileinfo/stream_test_support.h"

namespace {

using ostest::SerializedHex;
using ostest::StreamOf;
using Text = CPosixAclValue::SAclText;

TEST(PosixAclValueTest, BinaryForms) {
    struct Case {
        const char* what;
        CPosixAclValue value;
        const char* hex;
    };
    const Case cases[] = {
        {"default value", CPosixAclValue(), "6163 6c64 00000000 00000000"},
        {"present but empty access", CPosixAclValue(Text(""), Text()), "61636c64 01000000 00000000 00000000"},
        {"both parts", CPosixAclValue(Text("1:-1:7"), Text("d")),
         "61636c64 01000000 06000000 313a2d313a37 01000000 01000000 64"},
        {"default only", CPosixAclValue(Text(), Text("x")), "61636c64 00000000 01000000 01000000 78"},
    };
    for (const Case& c : cases) {
        std::string expected = c.hex;
        std::erase(expected, ' ');
        EXPECT_EQ(SerializedHex(c.value), expected) << c.what;
        auto stream = StreamOf(expected);
        EXPECT_EQ(CPosixAclValue(stream), c.value) << c.what;
    }
    // A stored presence word other than 0 reads as present.
    auto stream = StreamOf(
        "61636c64"
        "02000000"
        "01000000"
        "61"
        "00000000");
    const CPosixAclValue read(stream);
    EXPECT_TRUE(read.GetAccess().IsPresent());
    EXPECT_EQ(read.GetAccess().GetText(), "a");
    EXPECT_FALSE(read.GetDefault().IsPresent());
}

TEST(PosixAclValueTest, BadStreams) {
    struct Case {
        const char* hex;
        const char* what;
    };
    for (const Case& c : {
             Case{"646c6361"
                  "00000000"
                  "00000000",
                  "Invalid ACL data.\n--tr:Failed to unserialize ACL data into stream."},
             Case{"61636c",
                  "Failed to retrieve value from the binary stream: received less bytes (3) than expected "
                  "(4).\n--tr:Failed to unserialize ACL data into stream."},
             Case{"61636c64"
                  "01000000"
                  "05000000"
                  "6162",
                  "Failed to retrieve string from the IO device: received less bytes (2) than expected "
                  "(5).\n--tr:Failed "
                  "to unserialize ACL data into stream."},
         }) {
        auto stream = StreamOf(c.hex);
        try {
            CPosixAclValue value(stream);
            ADD_FAILURE() << c.hex;
        } catch (const exc::exc_base_t& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// A stand-in for an element of the XML layer, which sits above this one.
struct FakeNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<std::unique_ptr<FakeNode>> children;

    FakeNode& AddChild(const std::string& childName) {
        children.push_back(std::make_unique<FakeNode>());
        children.back()->name = childName;
        return *children.back();
    }
    void SetAttributeText(const std::string& key, const std::string& text) { attributes[key] = text; }
    bool HasAttribute(const std::string& key) const { return attributes.count(key) != 0; }
    std::string GetAttributeText(const std::string& key) const { return attributes.at(key); }
    const FakeNode& FindDescendant(const std::string& wanted) const {
        for (const auto& child : children) {
            if (child->name == wanted) return *child;
            try {
                return child->FindDescendant(wanted);
            } catch (const exc::runtime_exc_t&) {
            }
        }
        throw exc::runtime_exc_t("No XML node with name [%1] found inside node [%2].", wanted, name);
    }
};

TEST(PosixAclValueTest, XmlForm) {
    struct Case {
        const char* what;
        CPosixAclValue value;
        std::map<std::string, std::string> attributes;
    };
    const Case cases[] = {
        {"default", CPosixAclValue(), {}},
        {"empty access", CPosixAclValue(Text(""), Text()), {{"AccessAcl", ""}}},
        {"default only", CPosixAclValue(Text(), Text("d")), {{"DefaultAcl", "d"}}},
        {"both", CPosixAclValue(Text("a"), Text("d")), {{"AccessAcl", "a"}, {"DefaultAcl", "d"}}},
    };
    for (const Case& c : cases) {
        FakeNode root{"Root", {}, {}};
        root.AddChild("Before");
        c.value.ToXml(root);
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_EQ(root.children[1]->name, "PosixAclValue");
        EXPECT_EQ(root.children[1]->attributes, c.attributes) << c.what;
        EXPECT_TRUE(root.children[1]->children.empty());

        CPosixAclValue read(Text("old"), Text("old"));
        read.FromXml(root);
        EXPECT_EQ(read, c.value) << c.what;
        EXPECT_EQ(CPosixAclValue::FromXmlNode(root), c.value) << c.what;
    }
}

TEST(PosixAclValueTest, XmlWithoutElement) {
    FakeNode root{"Meta", {}, {}};
    root.AddChild("Other");
    try {
        CPosixAclValue().FromXml(root);
        FAIL();
    } catch (const exc::exc_base_t& e) {
        EXPECT_STREQ(
            e.what(),
            "No XML node with name [PosixAclValue] found inside node [Meta].\n--tr:CPosixAclValue: Failed to "
            "deserialize from XML.");
    }
}

}  // namespace
