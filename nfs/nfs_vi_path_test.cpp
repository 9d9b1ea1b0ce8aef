/*
 * Tests the NFS path class through its text forms, derived paths, type tables and binary form. A
 * result is flattened into one line of text, so a single comparison covers its parts, and failures
 * are compared by their message lines. Outside tools give independent answers where they can:
 * xmllint reads the written link, and Python's posixpath normalises the same paths.
 */
#include "nfs/nfs_vi_path.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/format/format_message.h"
#include "io/devices/binary_stream.h"
#include "io/testing/scripted_device.h"
#include "tests/support/failure_lines.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "xml/xml_parse.h"

namespace {

using nfs::CNfsViPath;
using testsupport::FailureLines;

// Empty parts stay visible as adjacent bars: the root of a host reads "server|/|||nfs3", with disk
// and disk name both empty.
std::string Describe(const nfs::nfs_vi_path_ptr_t& path) {
    return path->GetHost() + "|" + path->GetMount() + "|" + path->GetDisk() + "|" + path->GetDiskName() +
           "|" + CNfsViPath::GetTypeName(path->GetType());
}

TEST(NfsViPathTest, HostFormsAndTheirFailures) {
    const struct {
        std::string path;
        bool mountOnly;
        std::string parsed;  // host|mount|disk|disk name|type name, or the failure's first line
        std::string back;    // ToPath of the result (empty: not checked)
    } cases[] = {
        {"nfs41://server:/export/vm/a.vmdk", false, "server|/export|vm/a.vmdk|a.vmdk|nfs41",
         "nfs41://server:/export/vm/a.vmdk"},
        {"NFS3://[fe80::1]:/export/x", false, "fe80::1|/export|x|x|nfs3", "nfs3://fe80::1:/export/x"},
        {"nfs://server:/export", false, "server|/export|||nfs", ""},
        {"nfs3://server:/", false, "server|/|||nfs3", "nfs3://server:/"},
        {"nfs3://server:/a/./b//c/..", true, "server|/a/b|||nfs3", "nfs3://server:/a/b"},
        {"nfs3://server:/a/./b//c/..", false, "server|/a|b|b|nfs3", "nfs3://server:/a/b"},
        {"nfs41://server:/export/../../x", false, "Unable to process path: too many parent nodes are present",
         ""},
        {"nfs://server", false, "Unable to process NFS host: hostname is empty", ""},
        {"nfs3://[fe80::1:/x", false, "Host address is malformed. Host: [[fe80::1]", ""},
        {"nfs3://[]:/x", false, "Unable to process NFS host: hostname is empty", ""},
        {"smb://server:/x", false, "Incorrect nfs prefix in path: [smb://server:/x]", ""},
        {"nfs3:/server:/x", false, "Incorrect nfs prefix in path: [nfs3:/server:/x]", ""},
    };
    for (const auto& c : cases) {
        nfs::nfs_vi_path_ptr_t path;
        const std::string failure = FailureLines(
            [&] {
                path = c.mountOnly ? CNfsViPath::FromHostMountPath(c.path) : CNfsViPath::FromHostPath(c.path);
            },
            "-");
        // The pointer stays null when parsing threw, and that selects the failure comparison. Just
        // the first line is compared, which is the cause without the trace lines under it.
        if (!path) {
            EXPECT_EQ(failure.substr(0, failure.find('\n')), c.parsed) << c.path;
            continue;
        }
        EXPECT_EQ(Describe(path), c.parsed) << c.path;
        // An empty text marks a case whose written form differs from the input; the link type is
        // checked after the loop.
        if (!c.back.empty()) {
            EXPECT_EQ(path->ToPath(), c.back) << c.path;
        }
    }
    // nfs:// in host form is the link type, so the link form is written.
    EXPECT_EQ(CNfsViPath::FromHostPath("nfs://server:/export")->ToPath().rfind("nfs://<nfs ", 0), 0u);
    EXPECT_EQ(CNfsViPath::FromHostPath("nfs://server:/export")->ToPath(nfs::NfsHostPath),
              "nfs://server:/export");
}

TEST(NfsViPathTest, ConstructionChecksAndDerivedPaths) {
    const std::string relative = "Unable to process NFS path: relative path is provided. Mount path: [";
    EXPECT_EQ(FailureLines([] { CNfsViPath("server", "export", "", nfs::Nfs3); }, "-"), relative + "export]");
    EXPECT_EQ(FailureLines([] { CNfsViPath("server", "", "", nfs::Nfs3); }, "-"), relative + "]");
    EXPECT_EQ(
        FailureLines([] { CNfsViPath("server", "/export", "../x", nfs::Nfs3); }, "Failed"),
        "Unable to process path: too many parent nodes are present\nFailed to normalize path: [../x]. Delim: "
        "[/]");
    // The mount is normalised on its own, so ".." directly below the root is refused there too.
    EXPECT_EQ(
        FailureLines([] { CNfsViPath("server", "/..", "", nfs::Nfs3); }, "Failed"),
        "Unable to process path: too many parent nodes are present\nFailed to normalize path: [/..]. Delim: "
        "[/]");

    const auto root = CNfsViPath::CreateHostRoot("server", nfs::Nfs3);
    EXPECT_EQ(Describe(root), "server|/|||nfs3");
    EXPECT_TRUE(root->IsRoot());
    // The root's disk is empty, so there is nothing to cut off. The trace prints the whole path,
    // with the type shown as name and number.
    EXPECT_EQ(FailureLines([&] { root->GetParent(); }, "Unable to get"),
              "Unable to process path: disk node is empty\nUnable to get root's parent. Path: [Host: "
              "[server], Mount: "
              "[/], Disk: [], Type: [nfs3 (1)]]");
    // Where GetParent throws, SplitParent returns an equal path and an empty name, so callers can
    // split a root without a special case.
    auto [same, noName] = root->SplitParent();
    EXPECT_EQ(Describe(same), Describe(root));
    EXPECT_EQ(noName, "");

    const auto file = CNfsViPath::Create("server", "/export", "vm/a.vmdk", nfs::Nfs41);
    std::string name;
    // Two steps up from "vm/a.vmdk" reach the mount itself: first the disk "vm" with the name
    // "a.vmdk", then an empty disk with the name "vm".
    EXPECT_EQ(Describe(file->GetParent(&name)), "server|/export|vm|vm|nfs41");
    EXPECT_EQ(name, "a.vmdk");
    EXPECT_EQ(Describe(file->GetParent()->GetParent(&name)), "server|/export|||nfs41");
    EXPECT_EQ(name, "vm");
    EXPECT_EQ(Describe(file->GetRoot()), "server|/export|||nfs41");
    // A name with a slash adds two levels, and the disk name is the last of them.
    EXPECT_EQ(Describe(file->GetChild("b/c")), "server|/export|vm/a.vmdk/b/c|c|nfs41");
    EXPECT_EQ(Describe(file->GetChild("../b")), "server|/export|vm/b|b|nfs41");
    // The disk has two components, so the third ".." has nothing left to take back.
    EXPECT_NE(FailureLines([&] { file->GetChild("../../../etc"); }, "-"), testsupport::kNoFailure)
        << "a child never climbs above the mount";
    EXPECT_EQ(file->GetDiskPath(), "/export/vm/a.vmdk");
    EXPECT_EQ(file->GetScheme(), "nfs41://");
    EXPECT_EQ(file->ToString(), "Host: [server], Mount: [/export], Disk: [vm/a.vmdk], Type: [nfs41 (2)]");
    // Setting the type on the clone must not show in the original, and the clone then writes
    // itself with the new scheme.
    auto clone = file->Clone();
    clone->SetType(nfs::Nfs3);
    EXPECT_EQ(file->GetType(), nfs::Nfs41);
    EXPECT_EQ(clone->ToPath(), "nfs3://server:/export/vm/a.vmdk");
}

TEST(NfsViPathTest, TypesAndSchemes) {
    // 7 is padded to two digits, and 200 is c8 in hexadecimal.
    EXPECT_EQ(CNfsViPath::GetTypeName(static_cast<nfs::ENfsType>(7)), "Unknown: [07]");
    EXPECT_EQ(CNfsViPath::GetTypeName(static_cast<nfs::ENfsType>(200)), "Unknown: [c8]");
    EXPECT_EQ(FormatMessage("{}", nfs::NfsHostPath), "nfs (3)");
    EXPECT_EQ(FormatMessage("{}", static_cast<nfs::ENfsType>(200)), "Unknown: [c8] (200)");
    EXPECT_EQ(CNfsViPath::GetSchemeForType(nfs::NfsHostPath), "nfs://");
    // 4 is the first value past the table.
    EXPECT_EQ(FailureLines([] { CNfsViPath::GetSchemeForType(static_cast<nfs::ENfsType>(4)); }, "-"),
              "Unexpected nfs prefix type: [4]");
    EXPECT_EQ(FailureLines([] { CNfsViPath::IsPathOfType("nfs://x", nfs::NfsHostPath); }, "-"),
              "Unsupported nfs type: 3");
    EXPECT_TRUE(CNfsViPath::IsPathOfType("NFS41://x", nfs::Nfs41));
    EXPECT_FALSE(CNfsViPath::IsPathOfType("nfs41://x", nfs::Nfs3));
    EXPECT_TRUE(CNfsViPath::IsNfsViPath("Nfs://x"));
    EXPECT_TRUE(CNfsViPath::IsNfs3Path("nFs3://x"));
    EXPECT_FALSE(CNfsViPath::IsNfs41Path("nfs4://x"));
    EXPECT_EQ(CNfsViPath::GetPathType("nfs41://x"), nfs::Nfs41);
    // The path without a scheme fails in FromHostPath, so ToPath with the type 9 is not reached
    // and the message is about the prefix.
    EXPECT_EQ(FailureLines([] { CNfsViPath::FromHostPath("x")->ToPath(static_cast<nfs::ENfsType>(9)); }, "-"),
              "Incorrect nfs prefix in path: [x]");
    // Here the path is valid, so the unknown type is what ToPath rejects.
    EXPECT_EQ(
        FailureLines(
            [] { CNfsViPath::CreateHostRoot("h", nfs::Nfs3)->ToPath(static_cast<nfs::ENfsType>(9)); }, "-"),
        "Incorrect path type: [9]");
}

TEST(NfsViPathTest, LinkFormAndSerializedForm) {
    // The blank and the ampersand check that attribute values are escaped in the written XML and
    // restored on reading.
    const auto path = CNfsViPath::Create("fe80::1", "/export/a b", "dir/x&y.vmdk", nfs::Nfs3);
    const std::string link = path->ToPath(nfs::NfsViLink);
    ASSERT_EQ(link.rfind("nfs://", 0), 0u);
    // xmllint reads the document we wrote.
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("link.xml", link.substr(6));
    for (const auto& [attribute, expected] : std::vector<std::pair<std::string, std::string>>{
             {"host", "fe80::1"}, {"mount", "/export/a b"}, {"disk", "dir/x&y.vmdk"}}) {
        const auto xpath =
            testsupport::RunCommand({"xmllint", "--xpath", "string(/nfs/@" + attribute + ")", file});
        EXPECT_EQ(xpath.exitCode, 0) << xpath.err;
        // xmllint ends its output with a newline, hence the one added to the expected text.
        EXPECT_EQ(xpath.out, expected + "\n") << attribute;
    }
    const auto back = CNfsViPath::FromViPath(link);
    // The path was made as Nfs3, but the link form has no field for the type, so it comes back as
    // the link type.
    EXPECT_EQ(Describe(back), "fe80::1|/export/a b|dir/x&y.vmdk|x&y.vmdk|nfs");
    // Scheme letter case, the kind of quotes and the order of the attributes make no difference.
    EXPECT_EQ(Describe(CNfsViPath::FromViPath("NFS://<nfs disk='d' mount='/m' host='h'/>")), "h|/m|d|d|nfs");

    // The parser's own message is produced by calling it directly, so this test pins just the line
    // added by FromViPath and not the wording of the XML error.
    EXPECT_EQ(FailureLines([] { CNfsViPath::FromViPath("nfs://not xml"); }, "Failed to parse"),
              FailureLines([] { xmlpp::ParseXml("not xml"); }, "Failed to parse") +
                  "\nFailed to parse NFS xml link nfs://not xml.");
    EXPECT_EQ(FailureLines([] { CNfsViPath::FromViPath("nfs3://h:/m"); }, "Failed to parse NFS"),
              "Invalid NfsVi path: 'nfs3://h:/m'.\nFailed to parse NFS xml link nfs3://h:/m.");
    EXPECT_EQ(FailureLines([] { CNfsViPath::FromViPath("nfs://<other host='h'/>"); }, "Failed to parse NFS"),
              "!pNfsXmlElement\nFailed to parse NFS xml link nfs://<other host='h'/>.");
    // Well-formed XML with a relative mount passes the parser and is stopped by the constructor.
    // The search from position 0 compares just the start of the message.
    EXPECT_EQ(FailureLines([] { CNfsViPath::FromViPath("nfs://<nfs host='h' mount='m' disk=''/>"); },
                           "Failed to parse NFS")
                  .rfind("Unable to process NFS path: relative path is provided. Mount path: [m]", 0),
              0u);

    auto device = boost::make_shared<iotest::ScriptedDevice>();
    io::binary_stream_tt out(device);
    path->Serialize(out);
    // The second device is fed the bytes the first one recorded, so reading must take the three
    // strings in the order they were written.
    auto input = boost::make_shared<iotest::ScriptedDevice>(device->written);
    io::binary_stream_tt in(input);
    EXPECT_EQ(Describe(CNfsViPath::Deserialize(in)), "fe80::1|/export/a b|dir/x&y.vmdk|x&y.vmdk|nfs");
    // Ten bytes cannot hold the three strings, whose text alone is longer, so reading has to fail
    // rather than return a shortened path.
    auto truncated = boost::make_shared<iotest::ScriptedDevice>(device->written.substr(0, 10));
    io::binary_stream_tt shortIn(truncated);
    EXPECT_NE(FailureLines([&] { CNfsViPath::Deserialize(shortIn); }, "").find("received less bytes"),
              std::string::npos);
}

TEST(NfsViPathTest, NormalisationAgreesWithPosixpath) {
    // Covers repeated and trailing slashes, "." and ".." in several places, and names such as
    // ".a", "..b" and "..." that merely begin with dots. None starts with exactly two slashes,
    // which posixpath would keep and this code would not.
    const std::vector<std::string> paths = {
        "/a/./b//c/..", "/",    "/a/b/", "a/b/../c", "./x/./y", "/x/y/z/../../w",
        "a//b///c",     "a/..", "/a/..", "x/y/.",    ".",       "/.a/..b/...",
    };
    std::string input;
    for (const std::string& p : paths)
        input += p + "\n";
    const auto expected = testsupport::PythonOracle(
        "import sys, posixpath\nfor line in sys.stdin.read().splitlines(): print(posixpath.normpath(line))",
        input, paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // posixpath keeps a leading slash when the input has one, so the flag is set from the path
        // itself.
        const bool absolute = paths[i].front() == '/';
        std::string ours = CNfsViPath::NormalizePath(paths[i], absolute);
        // When nothing is left of a relative path, as with "a/..", posixpath prints "." where this
        // code returns an empty text.
        EXPECT_EQ(ours.empty() ? "." : ours, expected[i]) << paths[i];
    }
    // Above the root posixpath stays at the root or keeps the ".."; we refuse.
    for (const char* above : {"/..", "a/../..", "../x", "/a/../../b"})
        EXPECT_NE(FailureLines([&] { CNfsViPath::NormalizePath(above, true); }, ""), testsupport::kNoFailure)
            << above;
    // An empty path stays empty even when a leading slash is asked for.
    EXPECT_EQ(CNfsViPath::NormalizePath("", true), "");
}

}  // namespace
