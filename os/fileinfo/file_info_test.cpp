#include "os/fileinfo/file_info.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "os/fileinfo/stream_test_support.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

using ostest::SerializedHex;
using ostest::StreamOf;
using testsupport::RunCommand;

TEST(FileAttributesTest, FlagsAndRawValue) {
    CFileAttributes all;
    all.Set(0xFFFFFFFF);
    EXPECT_EQ(all.Get(), 0xFFFFFFFFu);
    EXPECT_EQ(all.GetKnownFlags(), 0x75B7u);
    EXPECT_EQ(CFileAttributes::FromRaw(0xFFFFFFFF).Get(), 0x75B7u);

    struct Case {
        uint32_t bit;
        bool (CFileAttributes::*predicate)() const;
    };
    const Case cases[] = {
        {0x1, &CFileAttributes::IsReadOnly},    {0x2, &CFileAttributes::IsHidden},
        {0x4, &CFileAttributes::IsSystem},      {0x10, &CFileAttributes::IsDirectory},
        {0x20, &CFileAttributes::IsArchive},    {0x80, &CFileAttributes::IsNormal},
        {0x100, &CFileAttributes::IsTemporary}, {0x400, &CFileAttributes::IsReparsePoint},
        {0x1000, &CFileAttributes::IsOffline},  {0x2000, &CFileAttributes::IsNotContentIndexed},
        {0x4000, &CFileAttributes::IsEncrypted}};
    uint32_t union_ = 0;
    for (const Case& c : cases) {
        CFileAttributes one;
        one.Add(c.bit);
        EXPECT_TRUE((one.*c.predicate)()) << c.bit;
        one.Remove(c.bit);
        EXPECT_FALSE((one.*c.predicate)()) << c.bit;
        union_ |= c.bit;
    }
    EXPECT_EQ(union_, CFileAttributes::kKnownFlags);
    CFileAttributes unknown;
    unknown.Set(0x40 | 0x200 | 0x800);
    EXPECT_EQ(unknown.GetKnownFlags(), 0u);
    EXPECT_EQ(SerializedHex(all), "ffffffff");
    auto stream = StreamOf("b7750000");
    EXPECT_EQ(CFileAttributes::DeSerializeNew(stream).Get(), 0x75B7u);
}

TEST(FileInfoTest, DefaultRecord) {
    const CFileInfo info;
    EXPECT_EQ(info.FileType.value, ftUnknown);
    EXPECT_FALSE(info.FileType.present);
    EXPECT_FALSE(info.LinkCount.present || info.Name.present || info.Size.present);
    EXPECT_FALSE(info.FileMeta.Attributes.present || info.FileMeta.Uid.present || info.FileMeta.Gid.present ||
                 info.FileMeta.Mode.present || info.FileMeta.Xattrs.present);
    EXPECT_FALSE(info.FileMeta.Acl.GetAccess().IsPresent() || info.FileMeta.Acl.GetDefault().IsPresent());
    EXPECT_FALSE(info.IsValid());
    EXPECT_EQ(info.ToString(), "Name: [undefined], FileType: [undefined], Size: undefined");

    CFileInfo named;
    named.Name.Set("a.txt");
    named.FileType.Set(ftDirectory);
    named.Size.Set(-1);
    errno = EBADF;
    EXPECT_EQ(named.ToString(), "Name: [a.txt], FileType: [1], Size: 18446744073709551615");
    EXPECT_EQ(errno, EBADF);
}

// What `stat` reports of the entry itself: size, links, owner, group, mode (octal digits), mtime, atime.
struct StatFields {
    std::string type, size, links, uid, gid, mode, mtime, atime;
};

StatFields StatOf(const std::string& path) {
    const auto result = RunCommand({"stat", "-c", "%F|%s|%h|%u|%g|%a|%Y|%X", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    StatFields f;
    std::istringstream in(result.out);
    for (std::string* field : {&f.type, &f.size, &f.links, &f.uid, &f.gid, &f.mode, &f.mtime, &f.atime}) {
        std::getline(in, *field, '|');
    }
    while (!f.atime.empty() && f.atime.back() == '\n')
        f.atime.pop_back();
    return f;
}

TEST(FileInfoTest, FromPathAgreesWithStat) {
    testsupport::TempDir dir("fileinfo");
    const std::string file = dir.WriteFile("file.txt", "twelve bytes");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string folder = dir / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string setuid = dir.WriteFile("setuid", "");
    ASSERT_EQ(::chmod(setuid.c_str(), 04755), 0);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink("file.txt", link.c_str()), 0);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string hardLinked = dir / "second-name";
    ASSERT_EQ(::link(file.c_str(), hardLinked.c_str()), 0);

    struct Case {
        std::string path, name, statType;
        EFileType type;
        bool hasMode;
        std::string expectedMode;
    };
    const Case cases[] = {
        {file, "file.txt", "regular file", ftRegularFile, true, "640"},
        {folder, "folder", "directory", ftDirectory, true, "1777"},
        {setuid, "setuid", "regular empty file", ftRegularFile, true, "4755"},
        {link, "link", "symbolic link", ftSymLink, false, ""},
        {fifo, "fifo", "fifo", ftFifo, true, "600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const StatFields st = StatOf(c.path);
        EXPECT_EQ(st.type, c.statType);
        const CFileInfo info = CFileInfo::FromPath(c.path, false);
        EXPECT_TRUE(info.IsValid());
        EXPECT_TRUE(info.Name.present);
        EXPECT_EQ(info.Name.value, c.name);
        EXPECT_EQ(info.FileType.value, c.type);
        EXPECT_EQ(std::to_string(info.Size.value), st.size);
        EXPECT_EQ(std::to_string(info.LinkCount.value), st.links);
        EXPECT_EQ(std::to_string(info.FileMeta.Uid.value), st.uid);
        EXPECT_EQ(std::to_string(info.FileMeta.Gid.value), st.gid);
        EXPECT_EQ(info.FileMeta.Mode.present, c.hasMode);
        if (c.hasMode) {
            EXPECT_EQ(std::to_string(info.FileMeta.Mode.value), st.mode);
            EXPECT_EQ(std::to_string(info.FileMeta.Mode.value), c.expectedMode);
        }
        EXPECT_EQ(std::to_string(info.FileMeta.LastWriteTime.GetTime()), st.mtime);
        EXPECT_EQ(info.FileMeta.CreationTime, info.FileMeta.LastWriteTime);
        EXPECT_EQ(std::to_string(info.FileMeta.LastAccessTime.GetTime()), st.atime);
        EXPECT_FALSE(info.FileMeta.Xattrs.present);
    }
    // A link is described itself: its size is the length of its target text.
    EXPECT_EQ(CFileInfo::FromPath(link, false).Size.value, 8);
    EXPECT_EQ(CFileInfo::FromPath(file, false).LinkCount.value, 2u);
    EXPECT_TRUE(CFileInfo::FromPath(link, false).IsSymLink());
    EXPECT_TRUE(CFileInfo::FromPath(folder, false).IsDirectory());
    EXPECT_TRUE(CFileInfo::FromPath(file, false).IsRegularFile());

    const CFileInfo root = CFileInfo::FromPath("/", false);
    EXPECT_TRUE(root.Name.present);
    EXPECT_EQ(root.Name.value, "");
}

TEST(FileInfoTest, FromPathCollectsXattrs) {
    testsupport::TempDir dir("fileinfo");
    const std::string file = dir.WriteFile("f", "x");
    ASSERT_EQ(RunCommand({"setfattr", "-n", "user.k", "-v", "v", file}).exitCode, 0);
    const CFileInfo info = GetFileInfo(file);
    ASSERT_TRUE(info.FileMeta.Xattrs.present);
    std::string value;
    EXPECT_TRUE(info.FileMeta.Xattrs.value.Find("user.k", value));
    EXPECT_EQ(value, "v");
}

TEST(FileInfoTest, FromPathOfMissingPath) {
    testsupport::TempDir dir("fileinfo");
    const std::string missing = dir / "missing";
    try {
        CFileInfo::FromPath(missing, true);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_EQ(std::string(e.what()), "No such file or directory\nlstat failed. Path: [" + missing +
                                             "]\n--tr:Can't get info for file [" + missing + "].");
    }
}

// The bytes of the binary form, as Python's struct module packs them from the field table.
std::string PythonPacked(const std::string& code) {
    const auto result =
        testsupport::RunPython("import struct, sys\n" + code + "\nsys.stdout.write(data.hex())\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

TEST(FileInfoTest, BinaryFormMatchesTheFieldTable) {
    CFileInfo info;
    info.FileType.Set(ftSymLink);
    info.LinkCount.value = 7;  // a value without its flag travels too
    info.Name.Set("nm");
    info.Size.Set(-2);
    info.FileMeta.Attributes.Set(CFileAttributes::FromRaw(0x21));
    info.FileMeta.CreationTime = CUnixTime(1000);
    info.FileMeta.LastWriteTime = CUnixTime(2000);
    info.FileMeta.LastAccessTime = CUnixTime(3000);
    info.FileMeta.Uid.Set(1001);
    info.FileMeta.Gid.value = 55;
    info.FileMeta.Mode.Set(4755);
    info.FileMeta.Acl = CPosixAclValue(CPosixAclValue::SAclText("a"), CPosixAclValue::SAclText());
    PosixXattrs xattrs;
    xattrs.Add(PosixXattr("user.x", "\x01", 1));
    info.FileMeta.Xattrs.Set(xattrs);
    info.FileMeta.SecurityDescriptor = {0xde, 0xad};

    const std::string expected = PythonPacked(
        "data = struct.pack('<IiII', 1, 2, 0, 7)\n"
        "data += struct.pack('<II', 1, 2) + b'nm' + struct.pack('<Iq', 1, -2)\n"
        "data += struct.pack('<II', 1, 0x21) + struct.pack('<qqq', 1000, 2000, 3000)\n"
        "data += struct.pack('<IQIQII', 1, 1001, 0, 55, 1, 4755)\n"
        "data += b'acld' + struct.pack('<II', 1, 1) + b'a' + struct.pack('<I', 0)\n"
        "data += struct.pack('<III', 1, 1, 6) + b'user.x' + struct.pack('<I', 1) + b'\\x01'\n"
        "data += struct.pack('<I', 2) + b'\\xde\\xad'\n");
    const std::string hex = SerializedHex(info);
    EXPECT_EQ(hex, expected);

    auto stream = StreamOf(hex);
    const CFileInfo read(stream);
    EXPECT_EQ(read.FileType, info.FileType);
    EXPECT_EQ(read.LinkCount, info.LinkCount);
    EXPECT_EQ(read.Name, info.Name);
    EXPECT_EQ(read.Size, info.Size);
    EXPECT_EQ(read.FileMeta.Attributes, info.FileMeta.Attributes);
    EXPECT_EQ(read.FileMeta.CreationTime, info.FileMeta.CreationTime);
    EXPECT_EQ(read.FileMeta.LastWriteTime, info.FileMeta.LastWriteTime);
    EXPECT_EQ(read.FileMeta.LastAccessTime, info.FileMeta.LastAccessTime);
    EXPECT_EQ(read.FileMeta.Uid, info.FileMeta.Uid);
    EXPECT_EQ(read.FileMeta.Gid, info.FileMeta.Gid);
    EXPECT_EQ(read.FileMeta.Mode, info.FileMeta.Mode);
    EXPECT_EQ(read.FileMeta.Acl, info.FileMeta.Acl);
    EXPECT_EQ(read.FileMeta.Xattrs, info.FileMeta.Xattrs);
    EXPECT_EQ(read.FileMeta.SecurityDescriptor, info.FileMeta.SecurityDescriptor);
}

TEST(FileInfoTest, AbsentXattrsAndEmptyName) {
    CFileInfo info;
    info.FileMeta.Xattrs.value.Add(PosixXattr("user.dropped", "v", 1));
    const std::string hex = SerializedHex(info);
    // Flag 0, length 0, no name bytes.
    EXPECT_EQ(hex.substr(32, 16), "0000000000000000");
    auto stream = StreamOf(hex);
    const CFileInfo read(stream);
    EXPECT_FALSE(read.FileMeta.Xattrs.present);
    EXPECT_EQ(read.FileMeta.Xattrs.value.GetCount(), 0u);
    EXPECT_EQ(read.FileType.value, ftUnknown);
    EXPECT_FALSE(read.FileType.present);
}

TEST(FileInfoTest, StoredFlagTwo) {
    CFileInfo info;
    info.FileType.Set(ftDirectory);
    info.Name.Set("kept");
    info.FileMeta.Xattrs.Set(PosixXattrs());
    std::string hex = SerializedHex(info);
    // Every presence word that reads 1 is made 2: flags then read as absent, except the xattrs
    // word, which still announces its block.
    const std::size_t xattrsFlag = hex.size() - 2 * (4 + 4 + 4);
    ASSERT_EQ(hex.substr(xattrsFlag, 8), "01000000");
    for (std::size_t offset : {std::size_t(0), std::size_t(32), xattrsFlag})
        hex.replace(offset, 8, "02000000");
    auto stream = StreamOf(hex);
    const CFileInfo read(stream);
    EXPECT_FALSE(read.FileType.present);
    EXPECT_EQ(read.FileType.value, ftDirectory);
    EXPECT_FALSE(read.Name.present);
    EXPECT_EQ(read.Name.value, "kept");
    EXPECT_TRUE(read.FileMeta.Xattrs.present);
}

TEST(FileInfoTest, TruncatedRecordCarriesBothTexts) {
    CFileInfo info;
    info.Name.Set("n");
    const std::string hex = SerializedHex(info);
    auto stream = StreamOf(hex.substr(0, hex.size() - 8));
    try {
        CFileInfo read(stream);
        FAIL();
    } catch (const exc::exc_base_t& e) {
        const std::string what = e.what();
        EXPECT_NE(
            what.find("--tr:Failed to deserialize file metadata.\n--tr:Failed to deserialize file info."),
            std::string::npos)
            << what;
    }
}

TEST(FileInfoTest, ResetSecurity) {
    FileMeta meta;
    meta.Uid.Set(5);
    meta.Gid.Set(6);
    meta.Mode.Set(644);
    meta.Xattrs.Set(PosixXattrs());
    meta.SecurityDescriptor = {1, 2};
    meta.Acl.SetAccess(CPosixAclValue::SAclText("a"));
    meta.ResetSecurity();
    EXPECT_FALSE(meta.Uid.present || meta.Gid.present || meta.Mode.present || meta.Xattrs.present);
    EXPECT_EQ(meta.Uid.value, 5u);
    EXPECT_EQ(meta.Mode.value, 644u);
    EXPECT_TRUE(meta.SecurityDescriptor.empty());
    EXPECT_EQ(meta.Acl, CPosixAclValue());
}

TEST(FileInfoTest, ModeCoding) {
    struct Case {
        uint32_t bits, mode;
    };
    for (const Case& c : {Case{0755, 755}, Case{04755, 4755}, Case{0, 0}, Case{07777, 7777}, Case{01, 1}}) {
        EXPECT_EQ(CFileInfo::BitsToMode(c.bits), c.mode);
        EXPECT_EQ(CFileInfo::ModeToBits(c.mode), c.bits);
    }
    for (uint32_t invalid : {8u, 19u, 798u, 17777u}) {
        EXPECT_THROW(CFileInfo::ModeToBits(invalid), exc::runtime_exc_t) << invalid;
    }
}

}  // namespace
}  // namespace util
