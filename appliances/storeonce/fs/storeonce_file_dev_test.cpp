#include "appliances/storeonce/fs/storeonce_file_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/testing/store_once_storage.h"
#include "tests/support/failure_of.h"

namespace {

using fslib::storeoncefs::CreateFileDevice;
using storeoncetest::CStoreOnceStorage;
using testing::HasSubstr;

// The free space is read with the credentials of the server alone (no store).
void AddServerCredentials() {
    storeonce::SetCredentials(L"so-a", L"", L"backup", L"s3cret-pw");
}

TEST(StoreOnceFsFileDevice, SeeksBackwardsFromTheEndAndRefusesOtherMethods) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|f", 100);
    auto dev = CreateFileDevice(CStoreOnceStorage::Path(L"/f"), true, io::file::EOpenExisting, nullptr);
    EXPECT_EQ(dev->Seek(10, 2), 90u);
    EXPECT_EQ(dev->Seek(5, 1), 95u);
    EXPECT_EQ(testsupport::FailureOf([&] { dev->Seek(0, 3); }),
              "StoreOnceFS: Invalid move method: [3]. File path: [[so-a] S:/f].");
    char buffer[10];
    EXPECT_EQ(dev->Read(buffer, 10), 5u);
    EXPECT_EQ(dev->Seek(0, 1), 100u);
    EXPECT_EQ(testsupport::FailureOf([] {
                  CreateFileDevice(CStoreOnceStorage::Path(L"/f"), true, io::file::EOpenAlways, nullptr);
              }),
              "Unsupported disposition mode for read-only file access.");
}

TEST(StoreOnceFsFileDevice, WritableDispositions) {
    CStoreOnceStorage storage;
    AddServerCredentials();
    storage.StandIn().AddObject("S", "|f", 100);
    const auto path = CStoreOnceStorage::Path(L"/f");
    const auto tmpl = boost::make_shared<io::file::file_template_t>(30);
    EXPECT_EQ(CreateFileDevice(path, false, io::file::EOpenAlways, tmpl)->GetSize(), 100u);
    EXPECT_EQ(CreateFileDevice(path, false, io::file::EOpenExisting, tmpl)->GetSize(), 100u);
    EXPECT_EQ(testsupport::FailureOf([&] { CreateFileDevice(path, false, io::file::ECreateNew, tmpl); }),
              "File already exists. File path: [[so-a] S:/f]. Disposition mode: [ECreateNew].");
    EXPECT_EQ(CreateFileDevice(path, false, io::file::ECreateAlways, tmpl)->GetSize(), 30u);
    EXPECT_EQ(storage.Data("|f").size(), 30u);
    // A missing object is created even with EOpenExisting, with the template's size.
    auto dev = CreateFileDevice(CStoreOnceStorage::Path(L"/g"), false, io::file::EOpenExisting, tmpl);
    EXPECT_EQ(dev->GetSize(), 30u);
    EXPECT_EQ(dev->Write("abc", 3), 3u);
    dev->Flush();
    EXPECT_EQ(storage.Data("|g").substr(0, 3), "abc");
}

TEST(StoreOnceFsFileDevice, FreeSpaceIsCheckedOnlyForGrowth) {
    CStoreOnceStorage storage;
    AddServerCredentials();
    storage.StandIn().AddObject("S", "|f", 100);
    storage.StandIn().SetServerNumber("diskFree", 1000);
    auto dev = CreateFileDevice(CStoreOnceStorage::Path(L"/f"), false, io::file::EOpenExisting, nullptr);
    dev->EnsureFreeSpace(50);
    dev->EnsureFreeSpace(1100);
    const std::string failure = testsupport::FailureOf([&] { dev->EnsureFreeSpace(1101); });
    for (const char* part :
         {"Insufficient disk space. Folder: [[so-a] S:/f]. Requested space: [1,001]. Available free space: "
          "[1,000].",
          "Insufficient disk space. Cannot create file [[so-a] S:/f]. Required disk space [1001].",
          "Insufficient disk space. Cannot store data in backup file [[so-a] S:/f]. Current size: [100]. "
          "Required "
          "size: [1101]. Free space available: [1000]."})
        EXPECT_THAT(failure, HasSubstr(part));
    EXPECT_THAT(testsupport::FailureOf([] {
                    CreateFileDevice(CStoreOnceStorage::Path(L"/big"), false, io::file::EOpenAlways,
                                     boost::make_shared<io::file::file_template_t>(5000));
                }),
                HasSubstr("Cannot create file [[so-a] S:/big]. Required disk space [5000]."));
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|big"));
}

}  // namespace
