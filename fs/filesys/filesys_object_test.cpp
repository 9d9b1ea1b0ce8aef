/*
 * Checks what the base file object does over missing, short and failing primitives, how a browser
 * chooses between itself and a read-only clone, and that an already-exists failure survives
 * cloning. The file tests follow the current position from call to call, so the order of the steps
 * within a test matters. The fakes keep their bytes and the last opened path in memory, where the
 * tests read them.
 */
#include "fs/filesys/filesys_object.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/exc/already_exists_exc.h"
#include "core/exc/runtime_exc.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/testing/fake_browser.h"
#include "tests/support/failure_of.h"

namespace filesys_object_test {

using filesystest::fake_browser_t;
using filesystest::recording_task_t;
using filesystest::string_object_t;
using testsupport::FailureOf;

struct bare_object_t : filesys::filesys_object_t {};

TEST(FilesysObject, DefaultsOverNoPrimitives) {
    bare_object_t object;
    char buffer[5];
    // The default DoRead returns 0, which equals the length asked here, so an empty transfer
    // succeeds even without primitives.
    object.ReadAt(0, buffer, 0);
    EXPECT_EQ(object.GetPosition(), 0u);
    EXPECT_EQ(FailureOf([&] { object.ReadAt(0, buffer, 5); }),
              "Failed to read data from file '' (offset: 0, length: 5)");
    EXPECT_EQ(FailureOf([&] { object.WriteAt(7, buffer, 5); }),
              "Failed to write data into file '' (offset: 7, length: 5)");
    // Still the offset of the failed write; the read before it had left 0.
    EXPECT_EQ(object.GetPosition(), 7u);
    EXPECT_EQ(FailureOf([&] { object.WriteZeroesAt(9, 5); }),
              "Failed to write zero data into file '' (offset: 9, length: 5)");
    EXPECT_EQ(object.GetSize(), 0u);
    object.Close();
    object.Flush();
    EXPECT_EQ(FailureOf([&] { object.ngiResize(10); }), "File object '' does not support resize operation.");
    string_object_t named;
    EXPECT_EQ(FailureOf([&] { named.ngiResize(10); }),
              "File object 'string-file' does not support resize operation.");
    object.SetPath(std::string("/a/b"));
    EXPECT_EQ(object.GetPath(), L"/a/b");
}

TEST(FilesysObject, PositionedTransfersMoveThePosition) {
    string_object_t file;
    file.bytes = "0123456789";
    char buffer[4] = {};
    file.ngiSeek(3);
    file.ngiRead(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(file.GetPosition(), 7u);
    // A short read fails and leaves the position at the offset asked.
    EXPECT_EQ(FailureOf([&] { file.ReadAt(8, buffer, 4); }),
              "Failed to read data from file 'string-file' (offset: 8, length: 4)");
    // The write below starts from here, so it replaces the last two of the ten bytes instead of
    // adding to them.
    EXPECT_EQ(file.GetPosition(), 8u);
    file.ngiWrite("ab", 2);
    EXPECT_EQ(file.bytes, "01234567ab");
    // Zeroes go to their offset, not to the current position.
    file.ngiSeek(0);
    file.WriteZeroesAt(2, 3);
    // The literal is split because a hex escape would swallow the digits and letters after it, and
    // the length is given because the text holds zero bytes.
    EXPECT_EQ(file.bytes, std::string("01\0\0\x00"
                                      "567ab",
                                      10));
    EXPECT_EQ(file.GetPosition(), 5u);
    // The position is 5 after the three zeroes at 2 to 4, so this one clears byte 5.
    file.WriteZeroes(1);
    EXPECT_EQ(file.bytes[5], '\0');
}

TEST(FilesysObject, DefaultReadAsyncCompletesOnTheCallersThread) {
    string_object_t file;
    file.bytes = "abcdef";
    file.ngiSeek(1);
    char buffer[10];
    const auto task = boost::make_shared<recording_task_t>();
    file.ReadAsync(2, buffer, 10, task);
    EXPECT_EQ(task->calls, 1);
    // Six bytes less the offset of 2 leave 4 of the 10 asked; a short count is a normal completion
    // here, unlike in ReadAt.
    EXPECT_EQ(task->bytes, 4u);
    // Still where ngiSeek put it: an asynchronous read does not touch the position.
    EXPECT_EQ(file.GetPosition(), 1u);
    file.failReads = true;
    const auto failing = boost::make_shared<recording_task_t>();
    EXPECT_EQ(FailureOf([&] { file.ReadAsync(0, buffer, 1, failing); }), "disk gone");
    // The failure reached the caller as an exception, so the task hears nothing.
    EXPECT_EQ(failing->calls, 0);
}

TEST(FilesysBrowser, OpensInTheAskedMode) {
    fake_browser_t writable(false);
    writable.OpenFileByFullPath(L"/f", false);
    EXPECT_EQ(writable.opened, L"/f (rw)");
    writable.OpenFileByFullPath(L"/g", true);
    EXPECT_EQ(writable.clones, 1);
    // The clone did the opening; the writable browser only made it.
    EXPECT_EQ(writable.clone->opened, L"/g (ro)");

    fake_browser_t readOnly(true);
    readOnly.OpenFileByFullPath(L"/h", true);
    EXPECT_EQ(readOnly.opened, L"/h (ro)");
    // The accented letter checks that the wide path reaches the message as UTF-8, where it takes
    // two bytes.
    EXPECT_EQ(FailureOf([&] { readOnly.OpenFileByFullPath(L"/h\u00e9", false); }),
              "Failed to open file '/h\xc3\xa9' for write on read only file system");

    for (int32_t type : {0, 1, 2}) {
        readOnly.itemType = type;
        EXPECT_EQ(readOnly.IsExist(L"/x"), type != 0);
    }
}

TEST(AlreadyExistsExc, CarriesItsPathThroughAClone) {
    const exc::CAlreadyExistsExc original("/data/a.vhd");
    EXPECT_STREQ(original.what(), "File already exists: [/data/a.vhd]");
    EXPECT_EQ(original.GetPath(), "/data/a.vhd");
    const auto clone = original.Clone();
    // The cast succeeds only if Clone kept the full type, not just its base part.
    const auto* typed = dynamic_cast<const exc::CAlreadyExistsExc*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_STREQ(typed->what(), "File already exists: [/data/a.vhd]");
    EXPECT_EQ(typed->GetPath(), "/data/a.vhd");
}

}  // namespace filesys_object_test
