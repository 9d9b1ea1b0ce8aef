#include "core/exc/exception_serializers.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <random>
#include <stdexcept>

#include "core/exc/remote_exc.h"
#include "core/exc/runtime_exc.h"

namespace {

using namespace exc;

uint32_t TagOf(const exception_blob_ptr_t& blob) {
    uint32_t tag = 0;
    std::memcpy(&tag, blob->data(), sizeof(tag));
    return tag;
}

// What the rebuilt exception of a blob is: thrown and handed over alike.
boost::shared_ptr<exc_base_t> Rebuilt(const exception_blob_ptr_t& blob) {
    const exception_serializers_t serializers;
    try {
        RethrowSerializedException(serializers, blob);
    } catch (const exc_base_t& thrown) {
        const auto handed = DeserializeException(serializers, blob);
        EXPECT_EQ(typeid(*handed), typeid(thrown));
        EXPECT_STREQ(handed->what(), thrown.what());
        return thrown.Clone();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(ExceptionSerializersTest, EachKindComesBackAsTheNearestRegisteredOne) {
    const exception_serializers_t serializers;

    runtime_exc_t runtime(std::string("disk is gone"), -5);
    runtime.AddTrace("CDisk: Failed to read.");
    runtime.GetTraceData().AddEvent(7, "event");
    const auto runtimeBlob = SerializeException(serializers, runtime);
    EXPECT_EQ(TagOf(runtimeBlob), 2u);
    const auto back = Rebuilt(runtimeBlob);
    ASSERT_EQ(typeid(*back), typeid(runtime_exc_t));
    EXPECT_EQ(back->GetMessageParts(), runtime.GetMessageParts());
    EXPECT_EQ(static_cast<runtime_exc_t&>(*back).GetErrorCode(), -5);
    ASSERT_EQ(back->GetTraceData().GetEvents().size(), 1u);
    EXPECT_EQ(back->GetTraceData().GetEvents()[0].text, "event");

    exc_base_t base("base text");
    base.AddTrace("trace part");
    const auto baseBlob = SerializeException(serializers, base);
    EXPECT_EQ(TagOf(baseBlob), 1u);
    EXPECT_EQ(Rebuilt(baseBlob)->GetMessageParts(), base.GetMessageParts());

    // Kinds without an entry of their own.
    const auto remoteBlob = SerializeException(serializers, CRemoteExc("peer failed", 3));
    EXPECT_EQ(TagOf(remoteBlob), 1u);
    const auto remote = Rebuilt(remoteBlob);
    EXPECT_EQ(typeid(*remote), typeid(exc_base_t));
    EXPECT_STREQ(remote->what(), "peer failed");
    const auto plainBlob = SerializeException(serializers, std::runtime_error("plain"));
    EXPECT_EQ(TagOf(plainBlob), 0u);
    const auto plain = Rebuilt(plainBlob);
    EXPECT_EQ(typeid(*plain), typeid(runtime_exc_t));
    EXPECT_STREQ(plain->what(), "plain");

    // The read-only entries rebuild the runtime kind.
    auto readOnly = boost::make_shared<cnt::array_t<char>>(*runtimeBlob);
    (*readOnly)[0] = 4;
    EXPECT_EQ(typeid(*Rebuilt(readOnly)), typeid(runtime_exc_t));
}

TEST(ExceptionSerializersTest, RefusedBlobs) {
    const exception_serializers_t serializers;
    const auto bytes = [](std::initializer_list<char> b) {
        return boost::make_shared<cnt::array_t<char>>(b);
    };
    const struct {
        exception_blob_ptr_t blob;
        const char* failure;
    } cases[] = {
        {nullptr, "Exception blob is too small"},
        {bytes({}), "Exception blob is too small"},
        {bytes({2, 0, 0}), "Exception blob is too small"},
        {bytes({5, 0, 0, 0}), "Unknown exception type"},
        {bytes({-1, -1, -1, -1, 1}), "Unknown exception type"},
    };
    for (const auto& c : cases) {
        try {
            RethrowSerializedException(serializers, c.blob);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
        try {
            DeserializeException(serializers, c.blob);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
}

// Mutated blobs are rebuilt or refused with one of our exceptions: never a crash, an over-read or a
// huge allocation (the sanitizer build checks the memory side).
TEST(ExceptionSerializersTest, MutatedBlobsNeverCrash) {
    const exception_serializers_t serializers;
    runtime_exc_t a(std::string("first"), -1);
    a.AddTrace("second");
    const std::vector<exception_blob_ptr_t> seeds = {
        SerializeException(serializers, a), SerializeException(serializers, exc_base_t("b")),
        SerializeException(serializers, std::runtime_error("c"))};
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 20000; ++i) {
        auto blob = boost::make_shared<cnt::array_t<char>>(*seeds[random() % seeds.size()]);
        for (int m = 0, n = 1 + static_cast<int>(random() % 4); m < n; ++m) {
            if (random() % 5 == 0) {
                blob->resize(random() % (blob->size() + 1));
            } else if (!blob->empty()) {
                (*blob)[random() % blob->size()] = static_cast<char>(random());
            }
        }
        try {
            DeserializeException(serializers, blob);
        } catch (const exc_base_t&) {
        }
    }
}

}  // namespace
