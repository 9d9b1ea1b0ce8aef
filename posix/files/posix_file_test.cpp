// The file device and its factories on real files, on the work file system and on tmpfs
// (/dev/shm). Sizes and modes are read back with stat(1).

#include "posix/files/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/files_access_check.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_file_ptr_t;
using posix::posix_file_t;
using posix::SFileOpenParams;
using posixtest::CScopedUmask;
using posixtest::ErrnoOf;
using posixtest::StatOf;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class PosixFileTest : public posixtest::CFileSystemTest {};

TEST_P(PosixFileTest, CreateWithSize) {
    const std::string path = m_dir / "sized";
    {
        auto file = posix_file_t::CreateFile(path, 5000);
        EXPECT_EQ(file->GetSize(), 5000u);
        EXPECT_EQ(file->GetPosition(), 0);
    }
    EXPECT_EQ(StatOf("%s", path), "5000");

    // An existing larger file is never cut by a smaller preallocation.
    const std::string larger = m_dir.WriteFile("larger", std::string(300, 'x'));
    posix_file_t::CreateFile(larger, 100);
    EXPECT_EQ(StatOf("%s", larger), "300");
    EXPECT_EQ(testsupport::ReadFile(larger), std::string(300, 'x'));

    // The generic open preallocates as well.
    SFileOpenParams params;
    params.disposition = SFileOpenParams::kCreateNew;
    params.access = SFileOpenParams::kAccessRead | SFileOpenParams::kAccessWrite;
    params.preallocateSize = 1234567;
    posix_file_t::OpenFile(m_dir / "generic", params);
    EXPECT_EQ(StatOf("%s", m_dir / "generic"), "1234567");
}

TEST_P(PosixFileTest, CreateFileKeepsOrTruncates) {
    const std::string path = m_dir.WriteFile("existing", "content");
    {
        auto file = posix_file_t::CreateFile(path, 0, false);
        EXPECT_EQ(file->GetPosition(), 0);
        EXPECT_EQ(file->GetSize(), 7u);
    }
    EXPECT_EQ(testsupport::ReadFile(path), "content");
    posix_file_t::CreateFile(path, 0, true);
    EXPECT_EQ(StatOf("%s", path), "0");
}

struct mode_case_t {
    std::string name;
    mode_t umask;
    mode_t mode;
    std::string expected;
};

TEST_P(PosixFileTest, CreationModeAndUmask) {
    const std::vector<mode_case_t> cases = {
        {"mode 0 is 0666 before the mask", 022, 0, "644"},
        {"no mask", 0, 0, "666"},
        {"given mode", 022, 0640, "640"},
        {"given mode and mask", 027, 0777, "750"},
        {"mask everything", 0777, 0644, "0"},
    };
    for (const mode_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / ("mode_" + std::to_string(&c - cases.data()));
        {
            CScopedUmask mask(c.umask);
            posix_file_t::CreateOrOpenFile(path, false, c.mode);
        }
        EXPECT_EQ(StatOf("%a", path), c.expected);
    }
    // The other creating factories use 0666.
    CScopedUmask mask(002);
    posix_file_t::CreateFile(m_dir / "created", 0);
    posix_file_t::CreateOrOpenFile4Append(m_dir / "appended");
    SFileOpenParams params;
    params.disposition = SFileOpenParams::kOpenAlways;
    posix_file_t::OpenFile(m_dir / "generic0", params);
    posix_file_t::OpenFile(m_dir / "generic600", params, 0600);
    EXPECT_EQ(StatOf("%a", m_dir / "created"), "664");
    EXPECT_EQ(StatOf("%a", m_dir / "appended"), "664");
    EXPECT_EQ(StatOf("%a", m_dir / "generic0"), "664");
    EXPECT_EQ(StatOf("%a", m_dir / "generic600"), "600");
}

TEST_P(PosixFileTest, DoubleClose) {
    const std::string path = m_dir / "closed";
    auto file = posix_file_t::CreateOrOpenFile(path);
    const int fd = file->GetFd();
    file->Close();
    EXPECT_EQ(file->GetFd(), -1);
    EXPECT_EQ(ErrnoOf([&] { file->Close(); }, "POSIX: Failed to close file. File: [" + path + "]."), EBADF);
    // The destructor of a closed file leaves alone whatever now has its old descriptor number.
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(other, fd);
    file.reset();
    EXPECT_NE(::fcntl(other, F_GETFD), -1);
    ::close(other);
}

TEST_P(PosixFileTest, DescriptorZeroIsClosedOnDestruction) {
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    int fdAfterDestruction = 0;
    int gotFd = -1;
    {
        auto file = posix_file_t::CreateOrOpenFile(m_dir / "zero");
        gotFd = file->GetFd();
    }
    fdAfterDestruction = ::fcntl(0, F_GETFD);
    const int error = errno;
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    ASSERT_EQ(gotFd, 0);
    EXPECT_EQ(fdAfterDestruction, -1);
    EXPECT_EQ(error, EBADF);
}

TEST_P(PosixFileTest, WritingInPiecesOf1024) {
    const std::string path = m_dir / "pieces";
    std::string data(2500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    auto file = posix_file_t::CreateOrOpenFile(path);
    posixtest::CFaultSysCalls calls;
    {
        posix::CScopedSysCalls installed(calls);
        file->WriteAll(data);
    }
    EXPECT_EQ(calls.writeSizes, (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(file->GetTrackedPosition(), 2500);
    file.reset();
    EXPECT_EQ(StatOf("%s", path), "2500");
    EXPECT_EQ(testsupport::ReadFile(path), data);

    // Nothing is written for an empty text; the bytes go where the position stands.
    auto again = posix_file_t::OpenFile4ReadWrite(path);
    again->SetPosition(2490);
    again->WriteAll("");
    again->WriteAll("0123456789ABCDEF");
    EXPECT_EQ(StatOf("%s", path), "2506");
    std::string back;
    again->SetPosition(2490);
    again->ReadAllToString(back);  // the size, 2506 characters: 16 read, the rest stays zero
    EXPECT_EQ(back.substr(0, 16), "0123456789ABCDEF");
}

struct open_case_t {
    std::string name;
    bool existing;
    std::function<posix_file_ptr_t(const std::string&)> open;
    int expectedErrno;     // 0: opens
    std::string failText;  // %1 is the path
    std::string content;   // the file's content afterwards, when it opens
};

SFileOpenParams Params(int32_t disposition, int32_t access, uint32_t flags = 0) {
    SFileOpenParams params;
    params.disposition = disposition;
    params.access = access;
    params.flags = flags;
    return params;
}

TEST_P(PosixFileTest, OpenDispositions) {
    constexpr int32_t rw = SFileOpenParams::kAccessRead | SFileOpenParams::kAccessWrite;
    const std::string openText = "POSIX: Failed to open file [%1].";
    const std::string rwText = "POSIX: Failed to open file [%1] for read/write access.";
    const std::string createText = "POSIX: Failed to create or open file [%1].";
    auto generic = [](int32_t disposition, int32_t access, uint32_t flags = 0) {
        return [=](const std::string& p) {
            return posix_file_t::OpenFile(p, Params(disposition, access, flags));
        };
    };
    const std::vector<open_case_t> cases = {
        {"read, existing", true, [](auto& p) { return posix_file_t::OpenFile4Read(p); }, 0, "", "old"},
        {"read, missing", false, [](auto& p) { return posix_file_t::OpenFile4Read(p); }, ENOENT, openText,
         ""},
        {"read direct, missing", false, [](auto& p) { return posix_file_t::OpenFile4ReadDirect(p); }, ENOENT,
         openText, ""},
        {"read/write, existing", true, [](auto& p) { return posix_file_t::OpenFile4ReadWrite(p); }, 0, "",
         "old"},
        {"read/write, missing", false, [](auto& p) { return posix_file_t::OpenFile4ReadWrite(p); }, ENOENT,
         rwText, ""},
        {"read/write sync, missing", false, [](auto& p) { return posix_file_t::OpenFile4ReadWriteSync(p); },
         ENOENT, rwText, ""},
        {"read/write sync, existing", true, [](auto& p) { return posix_file_t::OpenFile4ReadWriteSync(p); },
         0, "", "old"},
        {"write, missing", false, [](auto& p) { return posix_file_t::OpenFile4Write(p); }, ENOENT, rwText,
         ""},
        {"read-only OpenFile, missing", false, [](auto& p) { return posix_file_t::OpenFile(p, true, false); },
         ENOENT, openText, ""},
        {"create or open, missing", false, [](auto& p) { return posix_file_t::CreateOrOpenFile(p); }, 0, "",
         ""},
        {"create or open, existing", true, [](auto& p) { return posix_file_t::CreateOrOpenFile(p); }, 0, "",
         "old"},
        {"create new, existing", true, generic(SFileOpenParams::kCreateNew, rw), EEXIST, createText, "old"},
        {"create new, missing", false, generic(SFileOpenParams::kCreateNew, rw), 0, "", ""},
        {"create always, existing", true, generic(SFileOpenParams::kCreateAlways, rw), 0, "", ""},
        {"open always, missing", false, generic(SFileOpenParams::kOpenAlways, rw), 0, "", ""},
        {"open always, existing", true, generic(SFileOpenParams::kOpenAlways, rw), 0, "", "old"},
        {"truncate existing, missing", false, generic(SFileOpenParams::kTruncateExisting, rw), ENOENT,
         createText, ""},
        {"truncate existing, existing", true, generic(SFileOpenParams::kTruncateExisting, rw), 0, "", ""},
        {"open existing, missing", false,
         generic(SFileOpenParams::kOpenExisting, SFileOpenParams::kAccessRead), ENOENT, createText, ""},
        {"open existing, existing", true,
         generic(SFileOpenParams::kOpenExisting, SFileOpenParams::kAccessRead), 0, "", "old"},
    };
    for (const open_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / ("open_" + std::to_string(&c - cases.data()));
        if (c.existing) m_dir.WriteFile(path.substr(path.rfind('/') + 1), "old");
        if (c.expectedErrno == 0) {
            ASSERT_NO_THROW(c.open(path));
            EXPECT_EQ(testsupport::ReadFile(path), c.content);
        } else {
            std::string text = c.failText;
            text.replace(text.find("%1"), 2, path);
            EXPECT_EQ(ErrnoOf([&] { c.open(path); }, text), c.expectedErrno);
            EXPECT_EQ(Exists(path), c.existing);
        }
    }
}

TEST_P(PosixFileTest, OpenFlagsReachTheDescriptor) {
    constexpr int32_t rw = SFileOpenParams::kAccessRead | SFileOpenParams::kAccessWrite;
    const std::string path = m_dir.WriteFile("flags", "abc");
    struct case_t {
        std::string name;
        SFileOpenParams params;
        int accessMode;
        int expectedFlags;
        bool tracked;
    };
    const std::vector<case_t> cases = {
        {"read", Params(8, SFileOpenParams::kAccessRead), O_RDONLY, 0, true},
        {"write", Params(8, SFileOpenParams::kAccessWrite), O_WRONLY, 0, true},
        {"read and write", Params(8, rw), O_RDWR, 0, true},
        {"append", Params(8, rw, SFileOpenParams::kAppend), O_RDWR, O_APPEND, false},
        {"sync", Params(8, rw, SFileOpenParams::kSync), O_RDWR, O_SYNC, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = posix_file_t::OpenFile(path, c.params);
        const int flags = ::fcntl(file->GetFd(), F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, c.accessMode);
        EXPECT_EQ(flags & c.expectedFlags, c.expectedFlags);
        EXPECT_EQ(file->IsPositionTracked(), c.tracked);
    }
    // O_NOFOLLOW refuses a symbolic link.
    ASSERT_EQ(::symlink(path.c_str(), (m_dir / "link").c_str()), 0);
    EXPECT_EQ(
        ErrnoOf([&] { posix_file_t::OpenFile(m_dir / "link", Params(8, 2, SFileOpenParams::kNoFollow)); },
                "POSIX: Failed to create or open file [" + (m_dir / "link") + "]."),
        ELOOP);
    EXPECT_NO_THROW(posix_file_t::OpenFile(m_dir / "link", Params(8, 2)));
}

TEST_P(PosixFileTest, AppendingFileAddsAtTheEnd) {
    const std::string path = m_dir.WriteFile("log", "first\n");
    auto file = posix_file_t::CreateOrOpenFile4Append(path);
    EXPECT_FALSE(file->IsPositionTracked());
    file->Write(7, "second\n");
    EXPECT_EQ(testsupport::ReadFile(path), "first\nsecond\n");
}

TEST_P(PosixFileTest, ReadWriteSeekAndSize) {
    const std::string path = m_dir / "rw";
    auto file = posix_file_t::CreateOrOpenFile(path);
    const std::string data(60, 'q');
    file->Write(data.size(), data.data());
    EXPECT_EQ(file->GetSize(), 60u);
    EXPECT_EQ(file->GetPosition(), 60);

    char buffer[100];
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);  // at the end
    EXPECT_EQ(file->SetPosition(0), 0);
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 60u);
    EXPECT_EQ(file->GetTrackedPosition(), 60);
    EXPECT_EQ(file->SetPositionFromEnd(-10), 50);
    EXPECT_EQ(file->SetPositionFromCurrent(-20), 30);
    EXPECT_EQ(file->GetTrackedPosition(), 30);

    file->SetSize(1 << 20);  // the position is not touched
    EXPECT_EQ(file->GetPosition(), 30);
    file->Flush();
    EXPECT_EQ(StatOf("%s", path), "1048576");
    file->SetSize(10);
    EXPECT_EQ(StatOf("%s", path), "10");

    // Reading through the device interface of the I/O layer: the same read.
    boost::shared_ptr<io::io_dev_t> device = file;
    file->SetPosition(0);
    EXPECT_EQ(device->Read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(device->Write("xyz", 3), 3u);
    EXPECT_EQ(file->GetSize(), 13u);
}

TEST_P(PosixFileTest, FailuresNameTheFile) {
    const std::string path = m_dir / "readonly";
    m_dir.WriteFile("readonly", "abc");
    auto file = posix_file_t::OpenFile4Read(path);
    EXPECT_EQ(
        ErrnoOf([&] { file->Write(3, "xyz"); }, "POSIX: Failed to write data to the file [" + path + "]."),
        EBADF);
    EXPECT_EQ(ErrnoOf([&] { file->SetSize(1); }, "set_size failed. File: [" + path + "]. New size: [1]"),
              EINVAL);
    file->Close();
    EXPECT_EQ(ErrnoOf([&] { file->GetSize(); }, "fstat64(" + path + ") has failed."), EBADF);
    EXPECT_EQ(ErrnoOf([&] { file->Flush(); }, "POSIX: Failed to flush file buffers. File: [" + path + "]."),
              EBADF);
    char c;
    EXPECT_EQ(ErrnoOf([&] { file->Read(&c, 1); }, "POSIX: Failed to read data from the file [" + path + "]."),
              EBADF);
}

// The opens of data files take paths that disk images name: a FIFO there must not stop the open for
// good (no writer ever comes), and nothing but a file or a device is served as an image.
TEST_P(PosixFileTest, DataFileOpensRefuseWhatIsNoFileWithoutWaiting) {
    using open_t = posix_file_ptr_t (*)(const std::string&);
    struct open_case_t {
        const char* name;
        open_t open;
        const char* failureText;
    };
    const open_case_t opens[] = {
        {"read", [](const std::string& p) { return posix_file_t::OpenFile4Read(p); },
         "Failed to open file ["},
        {"read direct", [](const std::string& p) { return posix_file_t::OpenFile4ReadDirect(p); },
         "Failed to open file ["},
        {"read/write", [](const std::string& p) { return posix_file_t::OpenFile4ReadWrite(p); },
         "for read/write access"},
        {"read/write direct", [](const std::string& p) { return posix_file_t::OpenFile4ReadWriteDirect(p); },
         "for read/write access"},
    };
    const std::string folder = m_dir / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    struct entry_case_t {
        std::string name;
        std::string path;
        std::string refusal;  // empty: the open fails with the system's error, naming the file
    };
    std::vector<entry_case_t> entries = {{"a directory", folder, "a directory stands at [" + folder + "]"}};
    for (const auto kind : testsupport::AllNodeKinds()) {
        // A device opens (the null device is a sink); the refusals are of the rest.
        if (kind == testsupport::node_kind_t::characterDevice) continue;
        const std::string path = m_dir / ("node" + std::to_string(entries.size()));
        ASSERT_EQ(testsupport::MakeNode(kind, path), "");
        // A socket's open fails in the system (ENXIO) before anything looks at it.
        entries.push_back({testsupport::NodeKindName(kind), path,
                           kind == testsupport::node_kind_t::socket
                               ? ""
                               : std::string(testsupport::NodeKindName(kind)) + " stands at [" + path + "]"});
    }
    for (const auto& open : opens)
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(open.name) + " of " + entry.name);
            const std::string failure = testsupport::FailureOf([&] { open.open(entry.path); });
            // The system itself refuses a directory to an open for writing (EISDIR).
            const bool systemRefuses =
                entry.path == folder && std::string(open.name).find("write") != std::string::npos;
            if (!entry.refusal.empty()) {
                EXPECT_NE(failure.find(systemRefuses ? "Is a directory" : entry.refusal), std::string::npos)
                    << failure;
            }
            EXPECT_NE(failure.find(open.failureText), std::string::npos) << failure;
            EXPECT_NE(failure.find(entry.path), std::string::npos) << failure;
        }
    // A file still opens, and the descriptor blocks again as any other.
    m_dir.WriteFile("plain", "abc");
    for (const auto& open : opens) {
        SCOPED_TRACE(open.name);
        const auto file = open.open(m_dir / "plain");
        const int flags = ::fcntl(file->GetFd(), F_GETFL);
        ASSERT_NE(flags, -1);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ(file->GetSize(), 3u);
    }
}

TEST_P(PosixFileTest, CloneRange) {
    const std::string data(8192, 'c');
    const std::string sourcePath = m_dir.WriteFile("source", data);
    auto source = posix_file_t::OpenFile4Read(sourcePath);
    auto target = posix_file_t::CreateOrOpenFile(m_dir / "target");
    try {
        target->CloneRange(0, source, 0, 4096);
    } catch (const posix::errno_exc_t& e) {
        // ext4 and tmpfs cannot share extents; the failure names the range.
        EXPECT_NE(
            std::string(e.what()).find("Failed to clone file extent. Source offset: 0, target offset: 0, "
                                       "length: 4096"),
            std::string::npos)
            << e.what();
        GTEST_SKIP() << "this file system cannot share extents (" << posix::GetErrnoText(e.GetErrno()) << ")";
    }
    EXPECT_EQ(testsupport::ReadFile(m_dir / "target"), data.substr(0, 4096));
}

TEST_P(PosixFileTest, RefusedAccessOpensNothing) {
    static std::string s_refused;
    s_refused = m_dir / "refused";
    const auto check = [](const util::str_t& path) {
        if (path.GetUtf8String() == s_refused)
            throw exc::runtime_exc_t("Access to [%1] is refused.", s_refused);
    };
    const security::files_access_check_t previous = security::SetFilesAccessCheck(check);
    const std::vector<std::function<void()>> opens = {
        [] { posix_file_t::CreateOrOpenFile(s_refused); },
        [] { posix_file_t::CreateFile(s_refused, 100); },
        [] { posix_file_t::CreateOrOpenFile4Append(s_refused); },
        [] { posix_file_t::OpenFile(s_refused, Params(SFileOpenParams::kCreateNew, 6)); },
        [] { posix_file_t::OpenFile4ReadWriteSync(s_refused); },
    };
    for (const auto& open : opens) {
        try {
            open();
            ADD_FAILURE() << "the refused path was opened";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(std::string(e.what()), "Access to [" + s_refused + "] is refused.");
        }
        EXPECT_FALSE(Exists(s_refused));
    }
    EXPECT_NO_THROW(posix_file_t::CreateOrOpenFile(m_dir / "allowed"));
    security::SetFilesAccessCheck(previous);
}

TEST_P(PosixFileTest, SparseFilesAreNotAvailable) {
    EXPECT_THROW(posix_file_t::SparseFileCreate(m_dir / "sparse", 100), exc::runtime_exc_t);
    EXPECT_FALSE(Exists(m_dir / "sparse"));
    auto file = posix_file_t::CreateOrOpenFile(m_dir / "plain");
    EXPECT_THROW(posix_file_t::SparseFileSetZeroData(file, 0, 10), exc::runtime_exc_t);
}

TEST_P(PosixFileTest, WidePathsReachTheSameFile) {
    const std::wstring wide = util::str_t(m_dir / "wide_\u00e9").GetUtf16String();
    posix_file_t::CreateOrOpenFile(wide)->WriteAll("wide");
    EXPECT_EQ(testsupport::ReadFile(m_dir / "wide_\u00e9"), "wide");
    auto file = posix_file_t::OpenFile4Read(wide);
    EXPECT_EQ(file->GetPath(), m_dir / "wide_\u00e9");
    EXPECT_TRUE(file->GetFilePath().HasUtf16String());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PosixFileTest, ::testing::ValuesIn(posixtest::TestFileSystems()),
                         [](const auto& info) { return posixtest::FileSystemName(info.param); });

}  // namespace
