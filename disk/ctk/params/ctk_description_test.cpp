/*
 * Drives specifications through their XML form: text goes in through FromXml or Load, and the
 * tests look at the typed parameters, at the text ToXml gives back and at the exact failure text.
 * Failures are compared with their trace lines, inner cause first, so the expected strings also
 * fix which layers a failure passes through. Calling Load directly leaves out the last line, which
 * FromXml adds. One test has the external tool xmllint read the saved text, and another captures
 * the log to see which lookup rule matched.
 */
#include "disk/ctk/params/ctk_description.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "disk/ctk/params/file_params.h"
#include "disk/ctk/params/guest_params.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/ctk/params/vi_params.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "xml/xml_parse.h"

namespace {

using disklib::ctk::spec::ctk_spec_t;
using testsupport::FailureOf;
namespace spec = disklib::ctk::spec;

// The attributes are pasted straight after the element name, so a non-empty argument has to begin
// with its own space.
std::string Spec(const std::string& inner, const std::string& attributes = "") {
    return "<ctk" + attributes + ">" + inner + "</ctk>";
}

// Gives swap filter, align block size, start offset and presence of parameters, the flags as 1 or
// 0. A missing size prints as unset because GetAlignBlockSize returns 0 both for a missing size
// and for a stored 0.
std::string Summary(const ctk_spec_t& s) {
    return std::to_string(s.GetSwapFilter()) + " " +
           (s.HasAlignBlockSize() ? std::to_string(s.GetAlignBlockSize()) : std::string("unset")) + " " +
           std::to_string(s.GetSpecStartOffset()) + " " + std::to_string(s.HasParams());
}

TEST(CtkSpecTest, Attributes) {
    struct Case {
        std::string attributes;
        std::string expected;
    };
    // An unreadable swapFilter or alignBlockSize is treated like a missing one: yes and the empty
    // string keep the default true, abc leaves the size unset. The -1 is read as a signed 32-bit
    // number and widened with its sign, which gives 2^64 - 1 as an unsigned value.
    const std::vector<Case> cases = {
        {"", "1 unset 0 0"},
        {" swapFilter='TRUE'", "1 unset 0 0"},
        {" swapFilter='False'", "0 unset 0 0"},
        {" swapFilter='0'", "0 unset 0 0"},
        {" swapFilter='1'", "1 unset 0 0"},
        {" swapFilter='yes'", "1 unset 0 0"},
        {" swapFilter=''", "1 unset 0 0"},
        {" alignBlockSize='abc'", "1 unset 0 0"},
        {" alignBlockSize='-1'", "1 18446744073709551615 0 0"},
        {" alignBlockSize='4096'", "1 4096 0 0"},
        {" specStartOffset='1048576'", "1 unset 1048576 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Summary(*ctk_spec_t::FromXml(Spec("", c.attributes)))) << c.attributes;
    // An empty specification starts with the swap filter off, unlike the bare ctk element in the
    // first case.
    EXPECT_EQ("0 unset 0 0", Summary(*ctk_spec_t::CreateEmpty()));
    EXPECT_EQ("ctk_spec_t", ctk_spec_t::CreateEmpty()->GetTypeName());
}

// The expected texts stop at the line added by Load; the loop appends the one from FromXml, which
// quotes the case's own XML.
TEST(CtkSpecTest, LoadFailures) {
    struct Case {
        std::string xml;
        std::string expected;
    };
    // In the second case a complete params element follows the unknown one and still goes unread.
    // The viCtkDump case shows the same trace line twice, once from the kind's loader and once
    // from Load. CTK in capitals is refused inside ebsCtkParams, so the case-blind matching of
    // kind names does not extend to that child.
    const std::vector<Case> cases = {
        {Spec("", " specStartOffset='abc'"),
         "Cannot convert string value to signed integer. Given string: [abc].\n--tr:Failed to parse CTK "
         "specification xml."},
        {Spec("<unknown/><params viConn='a' vmRef='b' snapshotRef='c' diskKey='1' changeId='d'/>"),
         "Unsupported type of the parameters node: 'unknown'.\n--tr:Failed to parse CTK specification xml."},
        {Spec("<params viConn='a' vmRef='b' snapshotRef='c' changeId='d'/>"),
         "Attribute value is not specified. Attribute: [diskKey].\n--tr:Unable to parse CTK "
         "parameters.\n--tr:Failed "
         "to parse CTK specification xml."},
        {Spec("<params viConn='a' vmRef='b' snapshotRef='c' diskKey='x' changeId='d'/>"),
         "Unexpected type of the attribute. Attribute: [diskKey].\n--tr:Unable to parse CTK "
         "parameters.\n--tr:Failed "
         "to parse CTK specification xml."},
        {Spec("<viCtkDump type='sparse'/>"),
         "Attribute value is not specified. Attribute: [path].\n--tr:Failed to parse CTK specification "
         "xml.\n--tr:Failed to parse CTK specification xml."},
        {Spec("<ebsCtkParams/>"),
         "Invalid child EBS spec node\n--tr:Failed to deserialize AWS EBS Change Tracking "
         "specification.\n--tr:Failed "
         "to parse CTK specification xml."},
        {Spec("<ebsCtkParams><CTK/></ebsCtkParams>"),
         "Unexpected child EBS spec node\n--tr:Failed to deserialize AWS EBS Change Tracking "
         "specification.\n--tr:Failed to parse CTK specification xml."},
    };
    for (const Case& c : cases) {
        const std::string failure = FailureOf([&] { ctk_spec_t::FromXml(c.xml); });
        EXPECT_EQ(c.expected + "\n--tr:Failed to unserialize change tracking specification (" + c.xml + ").",
                  failure)
            << c.xml;
    }
}

// Letter case in the element name does not matter, and ViSoapCtk gives the same kind as params.
TEST(CtkSpecTest, KindsByName) {
    const auto vi = ctk_spec_t::FromXml(
        Spec("<ViSoapCtk viConn='A' vmRef='B' snapshotRef='C' diskKey='2000' changeId='D'/>"));
    const auto params = vi->GetParams<spec::CViDiskCtkParams>();
    ASSERT_TRUE(params);
    EXPECT_EQ("SOAP connection: A;VM (mor): B;Disk key: 2000;Snapshot (mor): C;Change ID: D.",
              params->Describe());
    // Asking for another kind gives an empty pointer, not a failure.
    EXPECT_FALSE(vi->GetParams<spec::CHvRctParams>());
    // The name used in the input is not kept: what came in as ViSoapCtk is saved as params.
    EXPECT_NE(std::string::npos, vi->ToXml().find("<params viConn=\"A\""));
    EXPECT_TRUE(
        ctk_spec_t::FromXml(Spec("<PARAMS viConn='A' vmRef='B' snapshotRef='C' diskKey='1' changeId='*'/>"))
            ->GetParams<spec::CViDiskCtkParams>()
            ->IsChangeIdAll());
    // The star must be the whole value; a leading space makes it an ordinary change ID.
    EXPECT_FALSE(
        ctk_spec_t::FromXml(Spec("<params viConn='A' vmRef='B' snapshotRef='C' diskKey='1' changeId=' *'/>"))
            ->GetParams<spec::CViDiskCtkParams>()
            ->IsChangeIdAll());

    struct Dump {
        std::string type;
        bool sparse;
    };
    // Sparse is recognised in any letter case. The other values listed, the empty string among
    // them, load without complaint and count as not sparse.
    for (const Dump& d :
         std::vector<Dump>{{"SPARSE", true}, {"Incremental", false}, {"full", false}, {"", false}}) {
        const auto dump = ctk_spec_t::FromXml(Spec("<viCtkDump path='/p' type='" + d.type + "'/>"))
                              ->GetParams<spec::CViCtkDumpParams>();
        ASSERT_TRUE(dump);
        EXPECT_EQ(d.sparse, dump->IsSparse()) << d.type;
    }
}

// Both kinds load, so the failure comes from the missing saved name and not from reading them.
TEST(CtkSpecTest, KindsWithoutASavedForm) {
    const std::string expected =
        "Type of the CTK parameters is unknown. Unable to define root node name.\n--tr:Failed to serialize "
        "change "
        "tracking specification.";
    for (const std::string& inner :
         {std::string("<winVolumeCtkParams/>"),
          std::string("<vddkAllocCtkParams startSector='1' numSectors='2' chunkSize='3'/>")}) {
        const auto loaded = ctk_spec_t::FromXml(Spec(inner));
        EXPECT_TRUE(loaded->HasParams());
        EXPECT_EQ(expected, FailureOf([&] { loaded->ToXml(); })) << inner;
    }
    // Called directly, the kind's own Save throws too. This text does not show up in the loop
    // above because the specification gives up before it gets that far.
    EXPECT_EQ("CVddkAllocCtkParams::Save not implemented",
              FailureOf([] { spec::CVddkAllocCtkParams(1, 2, 3).Save(xmlpp::CXmlNode()); }));
}

// Every kind with a saved form survives ToXml and FromXml.
TEST(CtkSpecTest, RoundTrips) {
    // Written exactly as the printer writes them, with double quotes, a space before the closing
    // slash and the attributes in saved order, because the result is compared as text. The values
    // cover negative numbers, an empty attribute that must not vanish, a non-ASCII character in
    // UTF-8 and nested elements.
    const std::vector<std::string> inners = {
        "<params viConn=\"A\" vmRef=\"B\" snapshotRef=\"C\" diskKey=\"-5\" changeId=\"D\" />",
        "<orselCtp file=\"f.ctp\" prevAutoRecoveryFile=\"\" currAutoRecoveryFile=\"c\" generationID=\"g\" "
        "currentChangesIndex=\"7\" blockSize=\"-2147483648\" useOrselVolumeCt=\"true\" />",
        "<viCtkDump path=\"/d.xml\" type=\"incremental\" />",
        "<CHvRctParams DiskPath=\"C:\\d.vhdx\" RctIdentifier=\"rct\xc3\xa9\" />",
        "<CHvCtkCacheParams IsIncremental=\"false\" MatrixId=\"m\" />",
        "<mountedDeviceCtkParams MountSessionId=\"{00112233-4455-6677-8899-aabbccddeeff}\" ObjectPath=\"/o\" "
        "GenerationFrom=\"5\" GenerationTo=\"9\" />",
        "<nativeGuestCtkParams DumpPath=\"/g\" />",
        "<ebsCtkParams><ctk PreviousSnapshotId=\"p\" CurrentSnapshotId=\"c\" />"
        "</ebsCtkParams>",
        "<ebsCtkParams><sparse CurrentSnapshotId=\"c\" /></ebsCtkParams>",
        "<hvDiskCtkParams><vhdFileCtkParams vhdName=\"n\" vhdPath=\"p\" isChanged=\"true\">"
        "<ctpInfo file=\"f\" prevAutoRecoveryFile=\"\" currAutoRecoveryFile=\"\" generationID=\"g\" "
        "currentChangesIndex=\"1\" blockSize=\"4096\" useOrselVolumeCt=\"false\" />"
        "</vhdFileCtkParams><vhdCtkDisable vhdName=\"off\" /></hvDiskCtkParams>",
    };
    for (const std::string& inner : inners) {
        // All three attributes hold something other than their defaults. A start offset of 0 would
        // be left out on saving, and the text comparison would then fail.
        const std::string text =
            "<ctk swapFilter=\"false\" alignBlockSize=\"4096\" specStartOffset=\"512\">" + inner + "</ctk>";
        const auto loaded = ctk_spec_t::FromXml(text);
        EXPECT_EQ(text, loaded->ToXml());
        // Saving what was reloaded from saved text changes nothing further. This is checked even
        // if the comparison above fails, as EXPECT_EQ does not end the test.
        EXPECT_EQ(loaded->ToXml(), ctk_spec_t::FromXml(loaded->ToXml())->ToXml());
    }
}

TEST(CtkSpecTest, FileAndVolumeKinds) {
    const auto file =
        ctk_spec_t::FromXml(
            Spec("<orselCtp file='f' generationID='g' blockSize='4096' currentChangesIndex='65537'/>"))
            ->GetParams<spec::CFileCtkParams>();
    ASSERT_TRUE(file);
    // The index keeps 16 bits: 65537 is 65536 + 1, so 1 remains.
    EXPECT_EQ(1, file->GetCurrentChangesIndex());
    // The recovery file and the volume flag are optional and read as empty and false. The changes
    // index is required, as the failure below shows.
    EXPECT_EQ("", file->GetPrevAutoRecoveryFile());
    EXPECT_FALSE(file->UseOrselVolumeCt());
    EXPECT_EQ(
        "Attribute value is not specified. Attribute: [currentChangesIndex].\n--tr:Unable to parse CTK "
        "parameters.\n--tr:Failed to parse CTK specification xml.",
        FailureOf([] {
            // Goes through Load, so the expected text ends without the line that quotes the input.
            ctk_spec_t::Load(
                xmlpp::CXmlNode(xmlpp::ParseXml(Spec("<orselCtp file='f' generationID='g' blockSize='1'/>")))
                    .GetChild("ctk"));
        }));

    // The leading x element is passed over. Both Fct entries name the same device, so the second
    // one replaces the first.
    const auto volumes =
        ctk_spec_t::FromXml(Spec("<winVolumeCtkParams disableFsBitmapTracking='true'><x/>"
                                 "<Fct DeviceName='C:'><orselCtp file='a' generationID='g' blockSize='1' "
                                 "currentChangesIndex='1' useOrselVolumeCt='true'/></Fct>"
                                 "<Fct DeviceName='C:'><orselCtp file='b' generationID='g' blockSize='1' "
                                 "currentChangesIndex='1'/></Fct></winVolumeCtkParams>"))
            ->GetParams<spec::CWinVolumeCtkParams>();
    ASSERT_TRUE(volumes);
    EXPECT_TRUE(volumes->IsFsBitmapTrackingDisabled());
    ASSERT_TRUE(volumes->FindVolumeParams("C:"));
    // File b is the later entry. Its flag defaults to false and the replaced entry's true no
    // longer counts, which is why none uses the volume tracking below.
    EXPECT_EQ("b", volumes->FindVolumeParams("C:")->GetFile());
    // Device names are compared with letter case, unlike element names.
    EXPECT_FALSE(volumes->FindVolumeParams("c:"));
    EXPECT_TRUE(volumes->NoneUsesOrselVolumeCt());

    // With no volumes, both the none and the all question are answered with true, yet the set is
    // not mixed. Code that branches on these answers has to expect both to hold at once.
    const auto empty = spec::CWinVolumeCtkParams(false);
    EXPECT_TRUE(empty.NoneUsesOrselVolumeCt());
    EXPECT_TRUE(empty.AllUseOrselVolumeCt());
    EXPECT_FALSE(empty.IsOrselVolumeCtMixed());
    EXPECT_EQ(
        "Attribute value is not specified. Attribute: [DeviceName].\n--tr:Failed to parse volume CTK "
        "parameters.\n--tr:Failed to parse CTK specification xml.",
        FailureOf([] {
            // Here the foreign element follows an Fct and is read as one more volume entry, so it
            // fails for want of a device name, whereas x before the first Fct was ignored.
            ctk_spec_t::Load(
                xmlpp::CXmlNode(
                    xmlpp::ParseXml(Spec("<winVolumeCtkParams><Fct DeviceName='C:'><orselCtp file='a' "
                                         "generationID='g' blockSize='1' currentChangesIndex='1'/></Fct>"
                                         "<Other/></winVolumeCtkParams>")))
                    .GetChild("ctk"));
        }));
}

TEST(CtkSpecTest, HyperVKinds) {
    // The entries are laid out so that the name and the path can point at different disks: the
    // second entry's name equals the file name in the first entry's path. The vhdFile element at
    // the end is not a known name and is skipped.
    const auto hv =
        ctk_spec_t::FromXml(
            Spec(
                "<hvDiskCtkParams><VHDFILECTKPARAMS vhdName='Disk1' vhdPath='C:\\VMs\\a.vhdx' isChanged='1'/>"
                "<vhdFileCtkParams vhdName='a.vhdx' vhdPath='D:\\other.vhdx' isChanged='0'/>"
                "<VhdCtkDisable vhdName='Off.vhdx'/><vhdFile/></hvDiskCtkParams>"))
            ->GetParams<spec::CHvDiskCtkParams>();
    ASSERT_TRUE(hv);
    // The disabled disk is not among the files, but ContainsName finds it, ignoring letter case.
    EXPECT_EQ(2u, hv->GetVhdFiles().size());
    EXPECT_TRUE(hv->ContainsName("off.VHDX"));
    // An entry without ctpInfo still has a list of one, and that one element is empty. The size
    // therefore does not tell whether there is a file; the pointer must be tested.
    EXPECT_FALSE(hv->GetVhdFiles()[0]->GetFirstCtpFile());
    EXPECT_EQ(1u, hv->GetVhdFiles()[0]->GetCtpFiles().size());
    EXPECT_EQ("Disk1", hv->FindVhdFileParams("a.vhdx", "\\\\?\\c:\\vms\\A.VHDX")->GetVhdName());  // path wins
    // No entry has this path, so the lookup falls back to the name, again ignoring letter case.
    EXPECT_EQ("a.vhdx", hv->FindVhdFileParams("A.VHDX", "E:\\none.vhdx")->GetVhdName());
    // With neither a path nor a name that fits, the result is empty and nothing is thrown.
    EXPECT_FALSE(hv->FindVhdFileParams("none", "none"));

    const spec::CHvRctParams unset(L"p", spec::CHvRctParams::kUnsetRctId);
    EXPECT_TRUE(unset.IsRctIdUnset());
    EXPECT_FALSE(
        spec::CHvRctParams(L"p", L"rctf:ffffffff:ffff:ffff:ffff:ffffffffffff:ffffffff").IsRctIdUnset());

    // The number given with the parameters selects the form: 0 goes with change parameters, and
    // asking for the sparse form then throws instead of returning null.
    const auto ebs = spec::CEbsCtkParams(boost::make_shared<spec::CEbsCtkChangeParams>("p", "c"), 0);
    EXPECT_EQ("EBS ctk param type mismatch", FailureOf([&] { ebs.GetSparseParams(); }));
    EXPECT_EQ("p", ebs.GetChangeParams()->GetPreviousSnapshotId());
    // A number of 2 gets past the constructor and is refused on saving. The last trace line is the
    // one from the specification's Save, which shows that the kind has a name and its own Save was
    // reached.
    const auto badKind = boost::make_shared<ctk_spec_t>(
        false, boost::make_shared<spec::CEbsCtkParams>(ebs.GetChangeParams(), 2));
    EXPECT_EQ(
        "Unexpected type EBS spec node\n--tr:Failed to serialize AWS EBS Change Tracking "
        "specification.\n--tr:Failed to serialize change tracking specification.",
        FailureOf([&] { badKind->ToXml(); }));
    const std::string guidFailure = FailureOf([] {
        ctk_spec_t::FromXml(
            Spec("<mountedDeviceCtkParams MountSessionId='x' ObjectPath='o' GenerationFrom='1' "
                 "GenerationTo='2'/>"));
    });
    // Searches for a part of the text, so the cause below it and the lines around it are left
    // open.
    EXPECT_NE(std::string::npos,
              guidFailure.find("Failed to retrieve value of the GUID attribute 'MountSessionId'."))
        << guidFailure;
}

// xmllint reads our saved form: each attribute under its own name with the value we hold.
TEST(CtkSpecTest, XmllintReadsTheSavedAttributes) {
    // The block size is the 64-bit sign extension of -2147483648. It is saved as that signed
    // number and must widen back to the same 64 bits at the end of the test.
    const auto saved = boost::make_shared<ctk_spec_t>(
        true, boost::make_shared<spec::CFileCtkParams>("/t/a.ctp", "", "r", uint64_t{0xFFFFFFFF80000000}, "g",
                                                       65535, true));
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("spec.xml", saved->ToXml());
    struct Case {
        std::string xpath;
        std::string expected;
    };
    // An XPath string() is empty both for an empty attribute and for a missing one, so
    // prevAutoRecoveryFile also needs a count of 1 to show that it was written. The align size and
    // the start offset were not set, and their count must be 0.
    const std::vector<Case> cases = {
        {"string(/ctk/@swapFilter)", "true"},
        {"count(/ctk/@alignBlockSize)", "0"},
        {"count(/ctk/@specStartOffset)", "0"},
        {"string(/ctk/orselCtp/@file)", "/t/a.ctp"},
        {"string(/ctk/orselCtp/@prevAutoRecoveryFile)", ""},
        {"count(/ctk/orselCtp/@prevAutoRecoveryFile)", "1"},
        {"string(/ctk/orselCtp/@currAutoRecoveryFile)", "r"},
        {"string(/ctk/orselCtp/@generationID)", "g"},
        {"string(/ctk/orselCtp/@blockSize)", "-2147483648"},
        {"string(/ctk/orselCtp/@currentChangesIndex)", "65535"},
        {"string(/ctk/orselCtp/@useOrselVolumeCt)", "true"},
    };
    for (const Case& c : cases) {
        const auto result = testsupport::RunCommand({"xmllint", "--xpath", c.xpath, path});
        EXPECT_EQ(0, result.exitCode) << result.err;
        // Cuts the newlines that end the tool's output. If there is nothing else, find_last_not_of
        // gives npos, adding 1 wraps to 0, and the result is an empty string as the empty
        // attribute expects.
        EXPECT_EQ(c.expected, result.out.substr(0, result.out.find_last_not_of('\n') + 1)) << c.xpath;
    }
    const auto reloaded = ctk_spec_t::FromXml(saved->ToXml())->GetParams<spec::CFileCtkParams>();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(uint64_t{0xFFFFFFFF80000000}, reloaded->GetBlockSize());
}

TEST(CtkSpecTest, VhdFileEntriesAndLookupLines) {
    const auto hv =
        ctk_spec_t::FromXml(Spec("<hvDiskCtkParams><vhdFileCtkParams vhdName='n' vhdPath='C:\\a.vhdx' "
                                 "isChanged='true'/></hvDiskCtkParams>"));
    // The entry has no ctpInfo, and none is invented on saving: the element closes without
    // children.
    EXPECT_EQ(
        "<ctk swapFilter=\"true\"><hvDiskCtkParams><vhdFileCtkParams vhdName=\"n\" vhdPath=\"C:\\a.vhdx\" "
        "isChanged=\"true\" /></hvDiskCtkParams></ctk>",
        hv->ToXml());
    // Has to exist before the lookups, since their log lines are what is counted.
    logging::log_capture_t log;
    const auto params = hv->GetParams<spec::CHvDiskCtkParams>();
    params->FindVhdFileParams("x", "\\\\?\\c:\\A.vhdx");
    // The path does not fit, so the name decides; the log quotes N as asked for and not the stored
    // n.
    params->FindVhdFileParams("N", "none");
    EXPECT_EQ(1u, iotest::LinesWith(log, "Found HV disk parameters by path: [c:\\A.vhdx].").size());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Found HV disk parameters by name: [N].").size());
    // The isChanged attribute has no default. The failure passes through the file entry, the disk
    // kind and the specification, and each of these adds a line.
    EXPECT_EQ(
        "Value of the XML attribute 'isChanged' is not defined.\n--tr:Failed to parse CTK parameters for VHD "
        "file.\n--tr:Failed to parse CTK specification for the VHD disk.\n--tr:Failed to parse CTK "
        "specification "
        "xml.",
        FailureOf([] {
            ctk_spec_t::Load(
                xmlpp::CXmlNode(xmlpp::ParseXml(Spec("<hvDiskCtkParams><vhdFileCtkParams vhdName='n' "
                                                     "vhdPath='p'/></hvDiskCtkParams>")))
                    .GetChild("ctk"));
        }));
    // Child names inside ebsCtkParams are matched with letter case, so Sparse is refused while
    // sparse is accepted. The text is tested for its beginning only.
    const std::string sparseChild =
        FailureOf([] { ctk_spec_t::FromXml(Spec("<ebsCtkParams><Sparse/></ebsCtkParams>")); });
    EXPECT_EQ(0u, sparseChild.find("Unexpected child EBS spec node\n")) << sparseChild;
    // The first child decides the form, and the empty ctk element after it does no harm. The extra
    // PreviousSnapshotId does not stop the sparse form from loading either.
    const auto sparse =
        ctk_spec_t::FromXml(Spec("<ebsCtkParams><sparse CurrentSnapshotId='c' PreviousSnapshotId='p'/>"
                                 "<ctk/></ebsCtkParams>"))
            ->GetParams<spec::CEbsCtkParams>();
    ASSERT_TRUE(sparse);
    EXPECT_EQ("c", sparse->GetSparseParams()->GetCurrentSnapshotId());
}

}  // namespace
