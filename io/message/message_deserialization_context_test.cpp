#include "io/message/message_deserialization_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "io/message/generic_message_factory.h"
#include "io/testing/failure_of.h"

namespace {

using io::message::CMessageDeserializationContext;
using io::message::IMessageFactory;

class NasFactory : public IMessageFactory {
public:
    boost::shared_ptr<io::message::IMessage> Create(
        const io::message::SMessageId&, io::binary_stream_tt&,
        const boost::shared_ptr<io::block::bufs_pool_t>&) override {
        return {};
    }
};

TEST(MessageDeserializationContextTest, NewContextServesGenericAndExceptionClassesWithOneFactory) {
    const CMessageDeserializationContext context;
    const auto generic = context.FindFactory(0);
    ASSERT_TRUE(generic);
    EXPECT_EQ(context.FindFactory(1), generic);
    EXPECT_EQ(context.GetFactory(1), generic);
    EXPECT_NE(dynamic_cast<io::message::CGenericMessageFactory*>(generic.get()), nullptr);
    for (const uint32_t other : {2u, 100u, 107u, 0xFFFFFFFFu})
        EXPECT_FALSE(context.FindFactory(other)) << other;
}

TEST(MessageDeserializationContextTest, Registration) {
    CMessageDeserializationContext context;
    const auto generic = context.GetFactory(0);
    const auto nas = boost::make_shared<NasFactory>();
    const struct {
        uint32_t messageClass;
        const char* failure;
    } refused[] = {
        {0, "Message factory is already registered for message type [Generic message]"},
        {1, "Message factory is already registered for message type [Exception message]"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(iotest::FailureOf([&] { context.RegisterFactory(c.messageClass, nas); }), c.failure);
        EXPECT_EQ(context.GetFactory(c.messageClass), generic);
    }

    EXPECT_EQ(iotest::FailureOf([&] { context.GetFactory(106); }),
              "Message factory is not registered for message class [NAS Proxy message]");
    EXPECT_EQ(iotest::FailureOf([&] { context.GetFactory(5); }),
              "Message factory is not registered for message class [Unknown message class (5)]");
    EXPECT_EQ(iotest::FailureOf([&] { context.RegisterFactory(106, {}); }),
              "Message factory for message class [NAS Proxy message] is not specified.");
    EXPECT_FALSE(context.FindFactory(106));

    context.RegisterFactory(106, nas);
    EXPECT_EQ(context.GetFactory(106), nas);
    EXPECT_EQ(context.FindFactory(106), nas);
    EXPECT_EQ(iotest::FailureOf([&] { context.RegisterFactory(106, generic); }),
              "Message factory is already registered for message type [NAS Proxy message]");
    EXPECT_EQ(context.GetFactory(106), nas);
}

}  // namespace
