#include "appliances/ddboost/fs/ddboost_file_dev.h"

#include <gtest/gtest.h>

#include <functional>

#include "appliances/ddboost/testing/context_env.h"
#include "tests/support/failure_of.h"

namespace fslib::ddboostfs {
namespace {

constexpr uint64_t kGiB = 1ull << 30;

// Builds paths in unit su1 of dd01, the unit the tests use unless they add one of their own.
ddboost::CDDBoostPath::ptr_t DevPath(const std::wstring& path) {
    return ddboost::CDDBoostPath::Create(L"dd01", L"su1", path);
}

// With a null buffer and no room, read_item copies nothing and its return value serves as the
// size.
uint64_t StandInSize(ddboost::testing::context_env_t& env, const char* path) {
    return env.standIn.read_item("dd01", "su1", path, nullptr, 0);
}

// The failure's text, its lines innermost first.
using testsupport::FailureOf;

TEST(DDBoostFileDev, CreateModes) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/old.bin", "abc", 3, 0644);
    const auto tmpl = boost::make_shared<io::file::file_template_t>(100);
    const std::string shown = DevPath(L"/old.bin")->ToLogString();

    const std::string readOnly = FailureOf([&] {
        ddboost_file_dev_t::Create(DevPath(L"/old.bin"), true, io::file::ECreateAlways, nullptr, false);
    });
    // The cause must stand before the line that wraps it. A missing cause fails here too, since
    // find then gives npos, the largest value, which is less than nothing.
    EXPECT_LT(readOnly.find("Unsupported disposition mode for read-only file access."),
              readOnly.find("Failed to create file. File path: [" + shown +
                            "]. Read only mode: [true]. Disposition "
                            "mode: [ECreateAlways]. Template parameters: []."))
        << readOnly;
    // The order check alone would pass if the outer line were absent, because any found position
    // is less than npos. This closes that gap.
    EXPECT_NE(readOnly.find("Failed to create file."), std::string::npos);

    EXPECT_NE(FailureOf([&] {
                  ddboost_file_dev_t::Create(DevPath(L"/old.bin"), false, io::file::ECreateNew, tmpl, false);
              }).find("File already exists. File path: [" + shown + "]. Disposition mode: [ECreateNew]."),
              std::string::npos);

    // An existing file keeps its size; a missing one, whatever the mode, gets the template's.
    EXPECT_EQ(ddboost_file_dev_t::Create(DevPath(L"/old.bin"), false, io::file::EOpenAlways, tmpl, false)
                  ->GetSize(),
              3u);
    // EOpenExisting does not refuse a missing file on the writing path: the file appears with the
    // template's 100 bytes.
    ddboost_file_dev_t::Create(DevPath(L"/new.bin"), false, io::file::EOpenExisting, tmpl, false);
    EXPECT_EQ(StandInSize(env, "/new.bin"), 100u);
    // ECreateAlways is the mode that drops old content, so the same file goes from 3 bytes to 100.
    ddboost_file_dev_t::Create(DevPath(L"/old.bin"), false, io::file::ECreateAlways, tmpl, false);
    EXPECT_EQ(StandInSize(env, "/old.bin"), 100u);
}

// The unit reports 5 GiB available and the template asks for 10 GiB, so creation must stop at the
// space check, before a file exists.
TEST(DDBoostFileDev, ATemplateLargerThanTheFreeSpaceCreatesNothing) {
    ddboost::testing::context_env_t env;
    env.standIn.add_unit("dd01", "big", 20 * kGiB, 15 * kGiB, 5 * kGiB, 15 * kGiB);
    env.context->SetCredentials(L"dd01", L"big", L"backup", L"secret-pw");
    const auto path = ddboost::CDDBoostPath::Create(L"dd01", L"big", L"/ten.bin");
    const std::string shown = path->ToLogString();
    const std::string text = FailureOf([&] {
        ddboost_file_dev_t::Create(path, false, io::file::EOpenAlways,
                                   boost::make_shared<io::file::file_template_t>(10 * kGiB), false);
    });
    // The inner line groups its digits and the middle one does not: 10 * 2^30 appears as
    // 10,737,418,240 here and as 10737418240 below.
    const size_t inner =
        text.find("Insufficient disk space. Folder: [" + shown +
                  "]. Requested space: [10,737,418,240]. Available free space: [5,368,709,120].");
    const size_t middle = text.find("Insufficient disk space. Cannot create file [" + shown +
                                    "]. Required disk space [10737418240].");
    const size_t outer = text.find("Failed to create file. File path: [" + shown + "].");
    ASSERT_NE(inner, std::string::npos) << text;
    // Together the two comparisons also catch a missing middle line, as npos cannot be less than
    // outer. Only a missing outer line would slip through, hence the last check.
    EXPECT_LT(inner, middle) << text;
    EXPECT_LT(middle, outer) << text;
    EXPECT_NE(outer, std::string::npos) << text;
    EXPECT_EQ(env.standIn.item_kind("dd01", "big", "/ten.bin"), 0);
}

TEST(DDBoostFileDev, DeviceOperations) {
    ddboost::testing::context_env_t env;  // unit su1: 600 bytes free
    env.standIn.add_file("dd01", "su1", "/d.bin", "abcdef", 6, 0644);
    ddboostfs_stg_operations_t operations(false);
    // The parameter is the template's size. The file exists already, so 0 has no effect and the 6
    // bytes stay.
    const auto device = boost::dynamic_pointer_cast<ddboost_file_dev_t>(
        operations.OpenDevice4Write(0, DevPath(L"/d.bin")->ToString()));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Seek(2, 0), 2u);
    EXPECT_EQ(device->Write("XY", 2), 2u);
    // Method 2 counts back from the end: 6 - 1 = 5. Method 0 above counts from the start.
    EXPECT_EQ(device->Seek(1, 2), 5u);
    device->Flush();
    EXPECT_NO_THROW(device->EnsureFreeSpace(3));    // below the size: nothing
    EXPECT_NO_THROW(device->EnsureFreeSpace(606));  // 600 more fit
    EXPECT_EQ(device->GetSize(), 6u);               // and nothing grows
    // Only the growth is requested: 607 - 6 = 601, one byte more than the 600 free.
    EXPECT_NE(FailureOf([&] {
                  device->EnsureFreeSpace(607);
              }).find("Requested space: [601]. Available free space: [600]."),
              std::string::npos);
    EXPECT_NE(FailureOf([&] { device->Seek(0, 3); })
                  .find("DDBoostFS: Invalid move method: [3]. File path: [" +
                        DevPath(L"/d.bin")->ToLogString() + "]."),
              std::string::npos);

    const auto reader = operations.OpenDevice4Read(DevPath(L"/d.bin")->ToString());
    char bytes[6] = {};
    EXPECT_EQ(reader->Read(bytes, 6), 6u);
    // Writing XY at offset 2 replaced c and d alone, so the write neither shifted nor cut the
    // rest.
    EXPECT_EQ(std::string(bytes, 6), "abXYef");
}

}  // namespace
}  // namespace fslib::ddboostfs
