/*
 * Checks the text form, the validity rule and the XML format of a mount table record. Records are
 * written to a document, checked by outside tools and read back, while a table of handwritten
 * documents covers versions, nesting and names with the exact error text expected.
 */
#include "os/mount/mount_point_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/failure_lines.h"
#include "xml/testing/xml_oracles.h"
#include "xml/xml_document.h"

namespace {

using mountutils::CMountPointInfo;
using testsupport::FailureLines;

// The quotes, ampersand and angle brackets in Dir force escaping in the XML. The other fields
// differ from their defaults, so one that is lost on the way shows up in the comparison.
CMountPointInfo Sample() {
    CMountPointInfo info;
    info.Device = "/dev/sda1";
    info.Dir = "/mnt/data \"x\" & <y>";
    info.FsType = "ext4";
    info.Opts = "rw,relatime";
    info.Freq = 0;
    info.PassNo = 2;
    info.DevNo = SDeviceNumber(8, 1);
    return info;
}

TEST(MountPointInfoTest, ValidityAndText) {
    const CMountPointInfo empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.ToString(), "[dir: [] fsType: [] device: [] devNumber: [0:0]]");
    CMountPointInfo numbered;
    // The device number alone makes a record valid, without device or directory.
    numbered.DevNo = SDeviceNumber(8, 1);
    EXPECT_TRUE(numbered.IsValid());
    CMountPointInfo named;
    named.Device = "tmpfs";
    EXPECT_TRUE(named.IsValid());
    // Texts go in unchanged, placeholders inside them included.
    CMountPointInfo odd;
    odd.Dir = "/a%1b";
    odd.FsType = "%2";
    EXPECT_EQ(odd.ToString(), "[dir: [/a%1b] fsType: [%2] device: [] devNumber: [0:0]]");
}

TEST(MountPointInfoTest, XmlRoundTripAcceptedByXmllint) {
    // The default record covers empty strings and -1, the sample covers filled fields.
    for (const CMountPointInfo& info : {CMountPointInfo(), Sample()}) {
        xmlpp::CXmlDocument document;
        info.Serialize(document.AddRootElement("Root"));
        const std::string text = document.ToString(false);
        EXPECT_TRUE(xmlpp::xmltest::XmllintAccepts(text));
        // The defaulted operator== compares all fields, so a field added to the class but not to
        // the XML is noticed here once Sample gives it a value other than its default.
        EXPECT_EQ(CMountPointInfo::FromXml(xmlpp::CXmlDocument(text).GetRoot()), info);
        CMountPointInfo read;
        read.Deserialize(xmlpp::CXmlDocument(text).GetRoot());
        EXPECT_EQ(read, info);
    }
    // Pins names, order and defaults of the attributes. Empty texts are written as empty
    // attributes, not left out, because reading requires them to be present.
    xmlpp::CXmlDocument document;
    CMountPointInfo().Serialize(document.AddRootElement("Root"));
    EXPECT_EQ(
        xmlpp::xmltest::PythonView(document.ToString(false)),
        "'Root' [] None\n"
        "'MountPointInfo' [('Version', '1'), ('Device', ''), ('Dir', ''), ('FsType', ''), ('Opts', ''), "
        "('Freq', '-1'), ('PassNo', '-1'), ('DevNo', '0:0')] None\n");
}

// The version is passed as text and the name can be changed, so one helper yields both accepted
// and refused elements.
std::string Element(const std::string& version, const std::string& name = "MountPointInfo") {
    return "<" + name + " Version=\"" + version +
           "\" Device=\"/dev/sdb\" Dir=\"/m\" FsType=\"xfs\" Opts=\"ro\" Freq=\"1\" PassNo=\"0\" "
           "DevNo=\"8:16\"/>";
}

TEST(MountPointInfoTest, ReadingRules) {
    // A row holds a label for the output, the document, the way to read it and the expected
    // failure text. In that text the cause comes first and the context added by the reading method
    // follows on the next line.
    const struct {
        std::string name;
        std::string xml;
        std::function<void(const xmlpp::CXmlNode&)> read;
        std::string failure;
    } cases[] = {
        {"version 0", "<R>" + Element("0") + "</R>", [](auto& n) { CMountPointInfo::FromXml(n); },
         testsupport::kNoFailure},
        {"version 2", "<R>" + Element("2") + "</R>", [](auto& n) { CMountPointInfo::FromXml(n); },
         "Xml version [2] is not supported, the maximum supported version is [1].\n"
         "CFsFileInfo: Failed to deserialize from xml node [R]."},
        {"deep element", "<R><A/><B><C>" + Element("1") + "</C></B></R>",
         [](auto& n) { CMountPointInfo().Deserialize(n); }, testsupport::kNoFailure},
        {"no element", "<R><A/></R>", [](auto& n) { CMountPointInfo().Deserialize(n); },
         "No XML node with name [MountPointInfo] found inside node [R].\nCFsFileInfo: Failed to deserialize "
         "from Xml."},
        {"current node", Element("1"), [](auto& n) { CMountPointInfo::FromCurrentNode(n); },
         testsupport::kNoFailure},
        {"current node in other case", Element("1", "mountPointInfo"),
         [](auto& n) { CMountPointInfo::FromCurrentNode(n); },
         "Invalid node name. Required: [MountPointInfo].\n"
         "CFsFileInfo: Failed to deserialize from current xml node [mountPointInfo]."},
    };
    for (const auto& c : cases) {
        // The document is a temporary that ends with this statement, so the test relies on the
        // node keeping its tree alive.
        const xmlpp::CXmlNode root = xmlpp::CXmlDocument(c.xml).GetRoot();
        EXPECT_EQ(FailureLines([&] { c.read(root); }, "CFsFileInfo"), c.failure) << c.name;
    }
    const CMountPointInfo deep =
        CMountPointInfo::FromXml(xmlpp::CXmlDocument("<R><B>" + Element("1") + "</B></R>").GetRoot());
    EXPECT_EQ(deep.ToString(), "[dir: [/m] fsType: [xfs] device: [/dev/sdb] devNumber: [8:16]]");
    // ToString leaves out Freq, PassNo and Opts, so they are checked one by one.
    EXPECT_EQ(deep.Freq, 1);
    EXPECT_EQ(deep.PassNo, 0);
    EXPECT_EQ(deep.Opts, "ro");
}

}  // namespace
