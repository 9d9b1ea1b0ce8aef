/*
 * Checks that a text given in one encoding can be read in the other, that an impossible conversion
 * is reported only by the getter of that form, and that one constant object serves several reading
 * threads.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/exc/runtime_exc.h"

namespace util {
namespace {

TEST(Str, KeepsBothForms) {
    const str_t fromNarrow(std::string("/tmp/d\xc3\xa9j\xc3\xa0"));
    EXPECT_EQ(fromNarrow.GetUtf16String(), L"/tmp/d\u00e9j\u00e0");
    // This character lies above U+FFFF and takes four bytes in UTF-8.
    const str_t fromWide(std::wstring(L"/tmp/\U0001F600"));
    EXPECT_EQ(fromWide.GetUtf8String(), "/tmp/\xf0\x9f\x98\x80");
    const str_t copy = fromWide;
    EXPECT_EQ(copy.GetUtf8String(), fromWide.GetUtf8String());
    EXPECT_TRUE(copy == fromWide);
}

TEST(Str, AFormWithoutConversionFailsOnlyWhenAskedFor) {
    // Linux file names need not be UTF-8.
    const str_t raw(std::string("/tmp/\xff"));
    EXPECT_EQ(raw.GetUtf8String(), "/tmp/\xff");
    try {
        raw.GetUtf16String();
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        // The trace is added after the conversion error, so it is the last part.
        EXPECT_EQ(e.GetMessageParts().back().text, "Failed to get Utf16 string.");
    }
    // A lone surrogate is not a character and has no UTF-8 form.
    const str_t badWide(std::wstring(1, static_cast<wchar_t>(0xD800)));
    try {
        badWide.GetUtf8String();
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(e.GetMessageParts().back().text, "Failed to get Utf8 string.");
    }
}

TEST(Str, ConstValueIsReadableFromManyThreads) {
    const str_t shared(std::wstring(L"/var/lib/\u00e9"));
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            for (int j = 0; j < 1000; ++j)
                EXPECT_EQ(shared.GetUtf8String(), "/var/lib/\xc3\xa9");
        });
    // Destroying a thread that was not joined would end the process.
    for (auto& t : readers)
        t.join();
}

}  // namespace
}  // namespace util
