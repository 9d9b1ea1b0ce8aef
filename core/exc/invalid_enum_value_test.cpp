#include "core/exc/invalid_enum_value.h"

#include <gtest/gtest.h>

#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"

namespace {

TEST(InvalidEnumValueTest, TheTraceTextIsAddedOnlyWhenGiven) {
    EXPECT_STREQ(exc::CInvalidEnumValue("Unknown operation code: 7.", "").what(),
                 "Unknown operation code: 7.");
    EXPECT_STREQ(exc::CInvalidEnumValue("Unknown operation code: 7.", "CAsyncIoContext").what(),
                 "Unknown operation code: 7.\n--tr:CAsyncIoContext");
}

TEST(InvalidEnumValueTest, KeepsItsTypeThroughCloneThrowAndTheBinaryForm) {
    exc::CInvalidEnumValue original("Unknown wait status: 3.", "trace");
    const boost::shared_ptr<exc::exc_base_t> clone = original.Clone();
    try {
        clone->Throw();
        FAIL() << "Throw returned";
    } catch (const exc::CInvalidEnumValue& e) {
        EXPECT_STREQ(e.what(), original.what());
    }

    cnt::CBufWriter writer;
    static_cast<const exc::exc_base_t&>(original).Serialize(writer);
    cnt::CBufReader reader(writer.GetBuffer());
    exc::CInvalidEnumValue rebuilt("", "");
    rebuilt.Deserialize(reader);
    EXPECT_STREQ(rebuilt.what(), original.what());
    EXPECT_EQ(typeid(*rebuilt.Clone()), typeid(exc::CInvalidEnumValue));

    const exc::exc_base_t& base = original;
    const exc::CInvalidEnumValue fromBase(base);  // the copy from the base part
    EXPECT_EQ(fromBase.GetMessageParts(), original.GetMessageParts());
    EXPECT_EQ(fromBase.GetThreadId(), original.GetThreadId());
}

}  // namespace
