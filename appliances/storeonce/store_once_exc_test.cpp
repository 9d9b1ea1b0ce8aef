#include "appliances/storeonce/store_once_exc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliances/storeonce/testing/store_once_test_env.h"
#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"

namespace {

using storeonce::storeonce_exc_t;
using storeoncetest::CStoreOnceTestEnv;

std::vector<std::string> PlainParts(const exc::exc_base_t& e) {
    std::vector<std::string> parts;
    for (const auto& part : e.GetMessageParts())
        if (!part.isTrace) parts.push_back(part.text);
    return parts;
}

std::vector<std::string> Warnings(const logging::log_capture_t& capture) {
    std::vector<std::string> warnings;
    for (const auto& tail : logging::testing::LineTails(capture.GetLines()))
        if (tail.rfind("storeonce| WARN|", 0) == 0) warnings.push_back(tail.substr(16));
    return warnings;
}

TEST(StoreOnceExc, TheFirstLineIsTheLibrarysTextAndTheNumber) {
    CStoreOnceTestEnv env;
    const storeonce_exc_t e(-1404, "Failed to connect.");
    EXPECT_EQ(PlainParts(e), (std::vector<std::string>{env.StandIn().Describe(-1404) + ". Err: -1404",
                                                       "Failed to connect."}));
    EXPECT_EQ(e.GetErrorCode(), -1404);
    EXPECT_EQ(PlainParts(storeonce_exc_t(0)),
              std::vector<std::string>{env.StandIn().Describe(0) + ". Err: 0"});
    EXPECT_EQ(PlainParts(storeonce_exc_t(7, static_cast<const char*>(nullptr))).size(), 2u);
}

TEST(StoreOnceExc, WithoutATextTheDescriptionIsNaAfterOneWarning) {
    struct SCase {
        const char* name;
        bool unloadable;
    };
    for (const SCase& c : {SCase{"unloadable library", true}, SCase{"no text for the number", false}}) {
        CStoreOnceTestEnv env;
        testsupport::TempDir empty("so-nolib");
        if (c.unloadable)
            CStoreOnceTestEnv::SetLibraryFolder(empty.Path().string());
        else
            env.StandIn().SetNullDescription(-1452);
        logging::log_capture_t capture;
        const storeonce_exc_t e(-1452, "x");
        EXPECT_EQ(PlainParts(e).front(), "n/a. Err: -1452") << c.name;
        const auto warnings = Warnings(capture);
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0], "Failed to get error description for error code [-1452].") << c.name;
    }
}

TEST(StoreOnceExc, CloneThrowAndTransportKeepTheCode) {
    CStoreOnceTestEnv env;
    const storeonce_exc_t original(-1908, "busy");
    const auto clone = original.Clone();
    ASSERT_NE(dynamic_cast<storeonce_exc_t*>(clone.get()), nullptr);
    EXPECT_EQ(dynamic_cast<storeonce_exc_t&>(*clone).GetErrorCode(), -1908);
    EXPECT_EQ(clone->GetUserText(), original.GetUserText());
    try {
        clone->Throw();
    } catch (const storeonce_exc_t& thrown) {
        EXPECT_EQ(thrown.GetErrorCode(), -1908);
        EXPECT_EQ(thrown.GetUserText(), original.GetUserText());
    }

    cnt::CBufWriter writer;
    original.Serialize(writer);
    const auto buffer = writer.GetBuffer();
    cnt::CBufReader reader(buffer);
    const storeonce_exc_t rebuilt(reader);
    EXPECT_EQ(rebuilt.GetErrorCode(), -1908);
    EXPECT_EQ(rebuilt.GetUserText(), original.GetUserText());

    // A blob cut before the code fails and leaves the target as it was.
    storeonce_exc_t target(5);
    cnt::CBufReader shortReader(cnt::MakeSharedArray(buffer->data(), buffer->size() - 2));
    EXPECT_THROW(target.Deserialize(shortReader), exc::exc_base_t);
    EXPECT_EQ(target.GetErrorCode(), 5);
}

}  // namespace
