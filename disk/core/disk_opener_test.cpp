#include "disk/core/disk_opener.h"

#include <gtest/gtest.h>
#include <linux/fs.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/exc/exc_base.h"
#include "core/text/no_case.h"
#include "disk/core/device_file.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disklib_context.h"
#include "disk/core/hosted_flat_disk.h"
#include "disk/core/multi_disk_path.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/image_files.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "posix/async/testing/aio_support.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/held_locks.h"
#include "xml/xml_document.h"

namespace disk_opener_test {

using disklib::CScopedDiskKind;
using disklib::EDiskKind;
using disklib::SDiskKind;
using testsupport::FailureLines;
using testsupport::FailureOf;

const std::vector<EDiskKind> kLaterKinds = {EDiskKind::VmfsSan, EDiskKind::Emulated, EDiskKind::Vhd,
                                            EDiskKind::Vhdx, EDiskKind::MonolithicVmdk};

// A kind that accepts what its test says, records every question it is asked in the shared journal,
// and opens a memory disk named after itself and the path.
SDiskKind FakeKind(EDiskKind kind, std::function<bool(const std::string&)> accepts,
                   std::shared_ptr<std::vector<std::string>> journal) {
    const std::string name = FormatArgument(kind);
    SDiskKind hooks;
    hooks.isPath = [=](const std::string& path) {
        journal->push_back(name + "?");
        return accepts(path);
    };
    hooks.isType = [=](const std::string& type) { return EqualsNoCase(type, name); };
    hooks.open = [=](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
        journal->push_back(name + " opens " + path + (readOnly ? " read-only" : " writable"));
        return boost::make_shared<disktest::FakeDisk>(512, name + ":" + path);
    };
    return hooks;
}

// The exception class and text of what the action throws.
std::string TypeAndText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return std::string(typeid(e) == typeid(exc::exc_base_t) ? "exc_base_t: " : "other: ") + e.what();
    }
    return testsupport::kNoFailure;
}

struct DiskOpener : public ::testing::Test {
    testsupport::TempDir dir{"opener"};
    std::string image = dir / "image.raw";
    std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();

    void SetUp() override { disktest::WriteImage(image, disktest::RandomBytes(4096, 7)); }
    std::string Opened(const std::string& path, bool readOnly = true) {
        return disklib::OpenDisk(path, readOnly, {}, false)->GetPath4Log();
    }
};

TEST_F(DiskOpener, HostedInAnyLetterCaseOpensAFlatDisk) {
    logging::log_capture_t capture;
    for (const std::string scheme : {"hosted://", "HOSTED://", "HoStEd://"}) {
        const io::disk::disk_t::ptr_t disk = disklib::OpenDisk(scheme + image, false, {}, false);
        ASSERT_TRUE(boost::dynamic_pointer_cast<disklib::hosted::CHostedFlatDisk>(disk)) << scheme;
        EXPECT_EQ(disk->GetDiskSize(), 4096u);
        EXPECT_EQ(capture.CountLinesWith("Trying to open flat disk [" + scheme + image + "]."), 1u);
    }
}

TEST_F(DiskOpener, PathsOfKindsNotInstalledAreUnrecognized) {
    for (const std::string& path :
         std::vector<std::string>{"vhdx://<x/>", "emulated://<e/>", "vmfssan://<v/>", "MonolithicVmdk://a",
                                  "C:\\disk.vhd", "", "hosted:" + image}) {
        EXPECT_EQ(TypeAndText([&] { Opened(path); }),
                  "exc_base_t: DiskLib: Unrecognized disk path: [" + path + "].");
        EXPECT_FALSE(disklib::IsDiskPath(path)) << path;
    }
    // The text goes in as it is: placeholders in a path stay placeholders.
    EXPECT_EQ(TypeAndText([&] { Opened("odd %1 {} path"); }),
              "exc_base_t: DiskLib: Unrecognized disk path: [odd %1 {} path].");
}

TEST_F(DiskOpener, InstalledKindsOpenTheirPathsWithTheReadOnlyFlag) {
    // The VHDX scheme test is the one that counts letter case; a kind brings its own test.
    CScopedDiskKind vhdx(
        EDiskKind::Vhdx,
        FakeKind(
            EDiskKind::Vhdx, [](const std::string& p) { return p.starts_with("vhdx://"); }, journal));
    EXPECT_EQ(Opened("vhdx://<v/>", false), "vhdx:vhdx://<v/>");
    EXPECT_EQ(journal->back(), "vhdx opens vhdx://<v/> writable");
    EXPECT_EQ(TypeAndText([&] { Opened("VHDX://<v/>"); }),
              "exc_base_t: DiskLib: Unrecognized disk path: [VHDX://<v/>].");
    EXPECT_TRUE(disklib::IsDiskPath("vhdx://<v/>"));
    EXPECT_FALSE(disklib::IsDiskPath("VHDX://<v/>"));
}

TEST_F(DiskOpener, TheKindsAreTriedInTheirFixedOrder) {
    const auto all = [](const std::string&) { return true; };
    struct Case {
        std::vector<EDiskKind> installed;
        std::string path;
        std::string expected;  // the opened disk's log name
    };
    const std::string hosted = "hosted://" + image;
    const std::vector<Case> cases = {
        {kLaterKinds, hosted, "vmfssan:" + hosted},  // VMFS over SAN comes before everything
        {{EDiskKind::Emulated, EDiskKind::Vhd, EDiskKind::Vhdx, EDiskKind::MonolithicVmdk},
         hosted,
         "flat disk [" + image + "]"},
        {{EDiskKind::Emulated, EDiskKind::Vhd, EDiskKind::Vhdx, EDiskKind::MonolithicVmdk},
         "x",
         "emulated:x"},
        {{EDiskKind::Vhd, EDiskKind::Vhdx, EDiskKind::MonolithicVmdk}, "x", "vhd:x"},
        {{EDiskKind::Vhdx, EDiskKind::MonolithicVmdk}, "x", "vhdx:x"},
        {{EDiskKind::MonolithicVmdk}, "x", "monolithicVmdk:x"},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CScopedDiskKind>> scoped;
        for (const EDiskKind kind : c.installed)
            scoped.push_back(std::make_unique<CScopedDiskKind>(kind, FakeKind(kind, all, journal)));
        EXPECT_EQ(Opened(c.path), c.expected) << c.path;
    }
}

TEST_F(DiskOpener, IsDiskPathAsksTheKindsInOrderAndStopsAtTheFirstYes) {
    const auto none = [](const std::string&) { return false; };
    std::vector<std::unique_ptr<CScopedDiskKind>> scoped;
    for (const EDiskKind kind : kLaterKinds)
        scoped.push_back(std::make_unique<CScopedDiskKind>(kind, FakeKind(kind, none, journal)));
    EXPECT_FALSE(disklib::IsDiskPath("unknown"));
    EXPECT_EQ(*journal,
              (std::vector<std::string>{"vmfssan?", "emulated?", "vhd?", "vhdx?", "monolithicVmdk?"}));

    // The built-in schemes answer between VMFS over SAN and the emulated disk.
    for (const std::string path : {"PosixDeviceFile://<d/>", "NFS://<n/>", "Hosted://x", "MULTI://<m/>"}) {
        journal->clear();
        EXPECT_TRUE(disklib::IsDiskPath(path)) << path;
        EXPECT_EQ(*journal, std::vector<std::string>{"vmfssan?"}) << path;
    }
    const CScopedDiskKind yes(EDiskKind::Vhd,
                              FakeKind(
                                  EDiskKind::Vhd, [](const std::string&) { return true; }, journal));
    journal->clear();
    EXPECT_TRUE(disklib::IsDiskPath("unknown"));
    EXPECT_EQ(*journal, (std::vector<std::string>{"vmfssan?", "emulated?", "vhd?"}));
}

TEST_F(DiskOpener, ScopedKindsPutBackWhatWasThere) {
    EXPECT_FALSE(disklib::GetDiskKind(EDiskKind::Vhd).open);
    {
        CScopedDiskKind outer(EDiskKind::Vhd,
                              FakeKind(
                                  EDiskKind::Vhd, [](const std::string&) { return true; }, journal));
        {
            CScopedDiskKind inner(EDiskKind::Vhd,
                                  FakeKind(
                                      EDiskKind::Vhd, [](const std::string&) { return false; }, journal));
            EXPECT_FALSE(disklib::IsDiskPath("x"));
        }
        EXPECT_TRUE(disklib::IsDiskPath("x"));
    }
    EXPECT_FALSE(disklib::GetDiskKind(EDiskKind::Vhd).open);
    EXPECT_EQ(FailureOf([] { disklib::SetDiskKind(EDiskKind::Vhd, SDiskKind{}); }),
              "The vhd disk kind needs a path test and an open function.");
}

// Records the locks held where the last capture of a kind's functions goes.
struct lock_witness_t {
    std::shared_ptr<std::string> seen;
    ~lock_witness_t() { *seen = synch::DescribeHeldLocks(); }
};

// A kind whose functions are the only holders of a witness.
SDiskKind WitnessedKind(const std::shared_ptr<std::string>& seen) {
    const auto witness = std::make_shared<lock_witness_t>(lock_witness_t{seen});
    SDiskKind hooks;
    hooks.isPath = [witness](const std::string&) { return false; };
    hooks.open = [witness](const std::string&, bool) -> io::disk::disk_t::ptr_t { return {}; };
    return hooks;
}

// A replaced or removed kind's functions and their captures go after the kinds' lock, so that what
// they hold may end as it must (a capture's end may take locks or wait for threads).
TEST_F(DiskOpener, AReplacedOrRemovedKindGoesAfterTheKindsLock) {
    const std::vector<std::pair<std::string, std::function<void(const std::shared_ptr<std::string>&)>>>
        cases = {
            {"replaced by another kind",
             [&](const std::shared_ptr<std::string>& seen) {
                 disklib::SetDiskKind(EDiskKind::Vhd, WitnessedKind(seen));
                 disklib::SetDiskKind(EDiskKind::Vhd,
                                      FakeKind(
                                          EDiskKind::Vhd, [](const std::string&) { return false; }, journal));
                 disklib::ResetDiskKind(EDiskKind::Vhd);
             }},
            {"removed",
             [](const std::shared_ptr<std::string>& seen) {
                 disklib::SetDiskKind(EDiskKind::Vhd, WitnessedKind(seen));
                 disklib::ResetDiskKind(EDiskKind::Vhd);
             }},
            {"put back by the end of its scope",
             [](const std::shared_ptr<std::string>& seen) {
                 const CScopedDiskKind scoped(EDiskKind::Vhd, WitnessedKind(seen));
             }},
        };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        const auto seen = std::make_shared<std::string>("(not let go)");
        action(seen);
        EXPECT_EQ(*seen, "");
        EXPECT_FALSE(disklib::GetDiskKind(EDiskKind::Vhd).open);
    }
}

TEST_F(DiskOpener, OpenByType) {
    const auto all = [](const std::string&) { return true; };
    const xmlpp::CXmlDocument spec("<disk diskPath='hosted://" + image + "'/>");
    const xmlpp::CXmlNode element = spec.GetRoot();
    const xmlpp::CXmlDocument bare("<disk other='1'/>");

    // Without the kinds, every type name is unknown, but a missing element is told first.
    EXPECT_EQ(TypeAndText([&] { disklib::OpenDiskByType("vhd", element, true, {}); }),
              "exc_base_t: DiskLib: Unrecognized disk path: [vhd].");
    EXPECT_EQ(TypeAndText([&] { disklib::OpenDiskByType("VmfsSan", xmlpp::CXmlNode(), true, {}); }),
              "exc_base_t: Failed to parse vmfs san disk. Unable to get xml element.");
    EXPECT_EQ(TypeAndText([&] { disklib::OpenDiskByType("VmfsSan", element, true, {}); }),
              "exc_base_t: DiskLib: Unrecognized disk path: [VmfsSan].");

    CScopedDiskKind vmfs(EDiskKind::VmfsSan,
                         FakeKind(
                             EDiskKind::VmfsSan, [](const std::string&) { return false; }, journal));
    CScopedDiskKind vhd(EDiskKind::Vhd, FakeKind(EDiskKind::Vhd, all, journal));
    CScopedDiskKind vhdx(EDiskKind::Vhdx, FakeKind(EDiskKind::Vhdx, all, journal));
    // The element printed with four-space indentation after the scheme.
    const xmlpp::CXmlDocument nested("<vmfs a='1'><lun id='2'/></vmfs>");
    EXPECT_EQ(disklib::OpenDiskByType("VMFSSAN", nested.GetRoot(), false, {})->GetPath4Log(),
              "vmfssan:vmfssan://<vmfs a=\"1\">\n    <lun id=\"2\" />\n</vmfs>\n");
    // VHD and VHDX type names open the "diskPath" through the whole opener.
    for (const std::string type : {"VHD", "vhdx"}) {
        const io::disk::disk_t::ptr_t disk = disklib::OpenDiskByType(type, element, true, {});
        EXPECT_EQ(disk->GetPath4Log(), "flat disk [" + image + "]") << "the opener's order applies";
    }
    EXPECT_EQ(
        FailureLines([&] { disklib::OpenDiskByType("vhd", bare.GetRoot(), true, {}); }, "Failed to obtain"),
        FailureLines([&] { bare.GetRoot().GetAttribute("diskPath"); }, "-") +
            "\nFailed to obtain disk path from specification.");
    EXPECT_EQ(TypeAndText([&] { disklib::OpenDiskByType("emulated", element, true, {}); }),
              "exc_base_t: DiskLib: Unrecognized disk path: [emulated].");
}

TEST(DiskOpenerTexts, MultiDiskSpecifications) {
    const disklib::multi::SMultiDiskSpec spec = disklib::multi::ParseMultiDiskSpec(
        "MULTI://<multilinks><speclink>nfs://a</speclink><other>x</other><speclink>hosted://b</speclink></"
        "multilinks>");
    EXPECT_EQ(spec.speclinks, (std::vector<std::string>{"nfs://a", "hosted://b"}));
    EXPECT_EQ(spec.GetPath(), spec.path);
    EXPECT_TRUE(disklib::multi::ParseMultiDiskSpec("multi://<multilinks/>").speclinks.empty());
    EXPECT_EQ(disklib::multi::GetMultiScheme(), "multi://");

    EXPECT_EQ(FailureOf([] { disklib::multi::ParseMultiDiskSpec("hosted://<multilinks/>"); }),
              "Invalid Multi Path: 'hosted://<multilinks/>'.");
    EXPECT_EQ(
        FailureOf([] { disklib::multi::ParseMultiDiskSpec("multi://<multilinks><speclink/></multilinks>"); }),
        "Empty speclink in multi path.");
    EXPECT_EQ(FailureLines([] { disklib::multi::ParseMultiDiskSpec("multi://<links/>"); }, "-"),
              "XML root node [multilinks] was not found.");
    EXPECT_NE(FailureOf([] { disklib::multi::ParseMultiDiskSpec("multi://<multilinks>"); }),
              testsupport::kNoFailure);
}

TEST(DiskOpenerTexts, ShadowSpecificationsAndDevicePaths) {
    const std::string shadow =
        "<shadowSpec><extent path='/a' shadow='/b' isAutoRecovery='false'/></shadowSpec>";
    struct Case {
        std::string path;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{"consolidatedVhd://" + shadow, true},
                                           {"vhdx://" + shadow, true},
                                           {"ConsolidatedVhd://" + shadow, false},
                                           {"VHDX://" + shadow, false},
                                           {"vhdx://" + std::string("<disk/>"), false},
                                           {"consolidatedVhd://<shadow", false},
                                           {"", false}}) {
        const auto parsed = disklib::BuildShadowSpecPath(c.path);
        ASSERT_EQ(parsed != nullptr, c.found) << c.path;
        if (parsed) {
            ASSERT_EQ(parsed->GetCount(), 1u);
            EXPECT_EQ(parsed->MapPath(L"/A"), L"/b");
        }
    }
    EXPECT_NE(
        FailureLines([] { disklib::BuildShadowSpecPath("vhdx://<shadowSpec><extent"); }, "Failed to parse")
            .find("Failed to parse mapping browser file specification"),
        std::string::npos);

    for (const auto& [path, device] :
         std::vector<std::pair<std::string, bool>>{{"\\\\.\\PhysicalDrive0", true},
                                                   {"\\\\.\\", true},
                                                   {"\\\\.", false},
                                                   {"\\\\?\\C:", false},
                                                   {"", false}})
        EXPECT_EQ(disklib::IsWin32DevicePath(path), device) << path;
}

TEST_F(DiskOpener, NfsDisksOpenAtTheirLocalMount) {
    const std::string mount = dir / "mount";
    std::filesystem::create_directories(mount + "/dir");
    disktest::WriteImage(mount + "/dir/disk.img", disktest::RandomBytes(2048, 8));
    CCommonLibCtx::Instance()->SetLinuxPathsMapping("nfs://opener-test-host:/export", mount, '/', false);

    logging::log_capture_t capture;
    const io::disk::disk_t::ptr_t disk = disklib::OpenDisk(
        "Nfs://<nfs host='opener-test-host' mount='/export' disk='dir/disk.img'/>", true, {}, false);
    ASSERT_TRUE(boost::dynamic_pointer_cast<disklib::hosted::CHostedFlatDisk>(disk));
    std::string bytes(2048, '\0');
    disk->Read(0, bytes.size(), bytes.data());
    EXPECT_EQ(bytes, disktest::RandomBytes(2048, 8));
    EXPECT_EQ(capture.CountLinesWith(
                  "Trying to open linux direct nfs disk, path: nfs://opener-test-host:/export/dir/disk.img"),
              1u);

    EXPECT_EQ(
        TypeAndText([] {
            disklib::OpenDisk("nfs://<nfs host='opener-unmapped' mount='/export' disk='disk.img'/>", true, {},
                              false);
        }),
        "other: Failed to find native linux mount path for NFS: nfs://opener-unmapped:/export/disk.img");
}

// An image file that answers the block-device geometry requests as a device would.
class DeviceGeometry : public posix::CRealSysCalls {
public:
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request == BLKSSZGET) {
            *static_cast<int*>(arg) = 512;
            return 0;
        }
        if (request == BLKGETSIZE64) {
            *static_cast<uint64_t*>(arg) = 4096;
            return 0;
        }
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }
};

TEST_F(DiskOpener, DeviceFilePathsOpenADeviceFileWithTheirAsyncFlag) {
    DeviceGeometry calls;
    const posix::CScopedSysCalls installed(calls);
    const bool aio = asynctest::AioRefusal().empty();
    for (const bool async : {false, true}) {
        const std::string path = "posixdevicefile://<devicefile path='" + image + "' isAsyncReadEnabled='" +
                                 (async ? "true" : "false") + "'/>";
        const io::disk::disk_t::ptr_t disk = disklib::OpenDisk(path, true, {}, false);
        const auto device = boost::dynamic_pointer_cast<disklib::lin::CDeviceFile>(disk);
        ASSERT_TRUE(device) << path;
        EXPECT_EQ(device->IsAsyncIoEnabled(), async && aio);
        EXPECT_EQ(disk->GetDiskSize(), 4096u);
        // Owned through the shared pointer it was made in, as serving messages needs.
        EXPECT_EQ(device->shared_from_this().get(), static_cast<disklib::IDevice*>(device.get()));
    }
}

// A sink that opens a memory disk for the paths and type names it is given, answers empty for the
// rest, and records every call in the shared journal.
class FakeSink : public disklib::IDiskLibOperations {
public:
    FakeSink(std::string name, std::vector<std::string> takes,
             std::shared_ptr<std::vector<std::string>> journal)
        : m_name(std::move(name)), m_takes(std::move(takes)), m_journal(std::move(journal)) {}

    io::disk::disk_t::ptr_t OpenDiskWith(const disklib::sink_value_ptr_t&, const disklib::sink_value_ptr_t&,
                                         const disklib::open_context_ptr_t&) override {
        return {};
    }
    io::disk::disk_t::ptr_t OpenDisk(const std::string& path, bool,
                                     const disklib::open_context_ptr_t& context) override {
        m_journal->push_back(m_name + " OpenDisk " + path);
        if (!failure.empty()) throw exc::runtime_exc_t(failure);
        seenContext = context;
        return Takes(path) ? boost::make_shared<disktest::FakeDisk>(512, m_name + ":" + path) : nullptr;
    }
    io::disk::disk_t::ptr_t OpenDiskByType(const std::string& type, const xmlpp::CXmlNode&, bool,
                                           const disklib::open_context_ptr_t&) override {
        m_journal->push_back(m_name + " OpenDiskByType " + type);
        return Takes(type) ? boost::make_shared<disktest::FakeDisk>(512, m_name + ":" + type) : nullptr;
    }
    bool IsHandled(const disklib::sink_value_ptr_t& value) override {
        m_journal->push_back(m_name + " IsHandled");
        return value && *boost::static_pointer_cast<std::string>(value) == m_name;
    }
    bool IsDiskPath(const std::string& path) override {
        m_journal->push_back(m_name + " IsDiskPath " + path);
        return Takes(path);
    }

    std::string failure;
    disklib::open_context_ptr_t seenContext;

private:
    bool Takes(const std::string& what) const {
        return std::find(m_takes.begin(), m_takes.end(), what) != m_takes.end();
    }

    std::string m_name;
    std::vector<std::string> m_takes;
    std::shared_ptr<std::vector<std::string>> m_journal;
};

// Registers a sink with the process's disk library context for one scope.
struct ScopedSink {
    explicit ScopedSink(boost::shared_ptr<FakeSink> added) : sink(std::move(added)) {
        disklib::CDiskLibContext::Instance()->AddOperations(sink);
    }
    ~ScopedSink() { disklib::CDiskLibContext::Instance()->RemoveOperations(sink); }
    boost::shared_ptr<FakeSink> sink;
};

TEST_F(DiskOpener, ExtensionSinksComeFirst) {
    const std::string hosted = "hosted://" + image;
    const auto value = [](const std::string& text) { return boost::make_shared<std::string>(text); };
    EXPECT_FALSE(disklib::IsHandledByOperations(value("first")));
    EXPECT_FALSE(disklib::IsDiskPath("sink://only"));

    ScopedSink first(
        boost::make_shared<FakeSink>("first", std::vector<std::string>{"sink://only", "vhd"}, journal));
    ScopedSink second(
        boost::make_shared<FakeSink>("second", std::vector<std::string>{hosted, "sink://only"}, journal));
    CScopedDiskKind vhd(EDiskKind::Vhd,
                        FakeKind(
                            EDiskKind::Vhd, [](const std::string&) { return true; }, journal));

    // A path that a sink and a kind both take goes to the sink; the first sink that answers wins.
    const auto context = boost::make_shared<int>(3);
    EXPECT_EQ(disklib::OpenDisk(hosted, true, context, false)->GetPath4Log(), "second:" + hosted);
    EXPECT_EQ(second.sink->seenContext, context);
    EXPECT_EQ(Opened("sink://only"), "first:sink://only");
    // Every sink answering empty lets the kinds try.
    journal->clear();
    EXPECT_EQ(Opened("x"), "vhd:x");
    EXPECT_EQ(*journal, (std::vector<std::string>{"first OpenDisk x", "second OpenDisk x", "vhd?",
                                                  "vhd opens x read-only"}));

    EXPECT_EQ(disklib::OpenDiskByType("vhd", xmlpp::CXmlNode(), true, {})->GetPath4Log(), "first:vhd");
    EXPECT_TRUE(disklib::IsDiskPath("sink://only"));
    EXPECT_TRUE(disklib::IsHandledByOperations(value("second")));
    EXPECT_FALSE(disklib::IsHandledByOperations(value("third")));

    // A sink's failure ends the walk.
    first.sink->failure = "sink down";
    journal->clear();
    EXPECT_EQ(FailureOf([&] { Opened(hosted); }), "sink down");
    EXPECT_EQ(*journal, std::vector<std::string>{"first OpenDisk " + hosted});
}

}  // namespace disk_opener_test
