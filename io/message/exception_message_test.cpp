/*
 * Follows failures through the whole trip: exception to message, message to bytes, bytes back
 * through Deserialize or the generic message factory, and out again as a thrown exception. Written
 * and Over convert between messages, strings and memory streams, and AllParts flattens a thrown
 * exception into comparable text. The factory test also pins how several message ids are accepted
 * or refused.
 */
#include "io/message/exception_message.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/cnt/array.h"
#include "core/exc/runtime_exc.h"
#include "io/devices/mem_stream.h"
#include "io/message/generic_message_factory.h"
#include "io/message/testing/failure_text.h"
#include "io/message/testing/hex_bytes.h"
#include "tests/support/failure_lines.h"

namespace {

using namespace io::message;
using byte_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// Gives only the message body; class and sequence are not in it, which is why the tests pass them
// in again when reading.
std::string Written(IMessage& message) {
    byte_stream_t stream;
    message.Serialize(stream, io::block::bufs_pool_t::Instance());
    return std::string(stream.GetBuffer()->begin(), stream.GetBuffer()->end());
}

boost::shared_ptr<byte_stream_t> Over(const std::string& bytes) {
    return boost::make_shared<byte_stream_t>(
        boost::make_shared<cnt::byte_array_t>(bytes.data(), bytes.size()));
}

// Every part of what action throws, trace parts marked, stack frames left out.
std::string AllParts(const std::function<void()>& action) {
    try {
        action();
    } catch (const exc::exc_base_t& e) {
        std::string text;
        for (const auto& part : e.GetMessageParts()) {
            // An empty part gets through this filter: index 0 of an empty string yields the
            // terminator, which matches none of the prefixes.
            if (part.text.rfind("Stack:", 0) == 0 || part.text.rfind("build/", 0) == 0 ||
                part.text[0] == '/' || part.text == "[OrselInternalError]")
                continue;
            text += (text.empty() ? "" : "\n") + std::string(part.isTrace ? "tr:" : "") + part.text;
        }
        return text;
    }
    // A missing throw yields this marker, so the caller's comparison fails. Exceptions not derived
    // from exc_base_t leave the function uncaught.
    return "<no failure>";
}

TEST(ExceptionMessageTest, EmptyBlob) {
    const auto message = CExceptionMessage::Create(boost::make_shared<cnt::array_t<char>>(), 3);
    EXPECT_EQ(msgtest::Hex(Written(*message)), "00 00 00 00");
    // An empty blob cannot be rebuilt, so the rebuild failure itself is thrown, with the same
    // trace line as a real remote exception.
    EXPECT_EQ(AllParts([&] { message->Rethrow(); }),
              "Exception blob is too small\n"
              "tr:Regenerating unhandled exception (from remote side). Message sequence number: [3]");
    const auto back = CExceptionMessage::Deserialize(*Over(msgtest::Bytes("00 00 00 00")), 9,
                                                     io::block::bufs_pool_t::Instance());
    EXPECT_TRUE(back->GetBlob()->empty());
    EXPECT_EQ(back->GetId().Sequence, 9u);
    EXPECT_EQ(CExceptionMessage::Create({}, 7)->ToString(), "Class: Exception message, Sequence: 7");
}

TEST(ExceptionMessageTest, FailureTravelsThroughTheFactory) {
    exc::runtime_exc_t original(std::string("disk is gone"), -5);
    original.AddTrace("CDisk: Failed to read.");
    const std::string bytes = Written(*CreateExceptionMessage(original, 42));

    auto stream = Over(bytes);
    const auto factory = CreateGenericMessageFactory();
    // The id carries class 1, which selects the exception message, and the sequence 42, which the
    // bytes do not hold.
    const auto message = factory->Create({1, 42}, *stream, io::block::bufs_pool_t::Instance());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->GetId().Sequence, 42u);
    try {
        boost::dynamic_pointer_cast<CExceptionMessage>(message)->Rethrow();
        ADD_FAILURE() << "nothing thrown";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(typeid(e), typeid(exc::runtime_exc_t));
        EXPECT_EQ(e.GetErrorCode(), -5);
        // The text, the trace added before sending and the line added by Rethrow make 3 parts, in
        // that order.
        ASSERT_EQ(e.GetMessageParts().size(), 3u);
        EXPECT_EQ(e.GetMessageParts()[0].text, "disk is gone");
        EXPECT_EQ(e.GetMessageParts()[1].text, "CDisk: Failed to read.");
        EXPECT_EQ(e.GetMessageParts()[2].text,
                  "Regenerating unhandled exception (from remote side). Message sequence number: [42]");
    }
    const auto rebuilt = CreateExceptionMessage("plain text", 1)->GetException();
    EXPECT_STREQ(rebuilt->what(), "plain text");
}

TEST(ExceptionMessageTest, ReadsAreExact) {
    const auto pool = io::block::bufs_pool_t::Instance();
    // Only 2 of the 4 prefix bytes exist, so reading the length itself fails and the expected
    // count is 4.
    EXPECT_EQ(msgtest::FailureText(
                  [&] { CExceptionMessage::Deserialize(*Over(msgtest::Bytes("05 00")), 1, pool); }),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
    // Here the prefix is complete and announces 4294967295 bytes with 2 left; the memory stream
    // knows this, so nothing is reserved.
    EXPECT_EQ(msgtest::FailureText([&] {
                  CExceptionMessage::Deserialize(*Over(msgtest::Bytes("ff ff ff ff 01 02")), 1, pool);
              }),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected "
              "(4294967295).");
}

TEST(GenericMessageFactoryTest, Classes) {
    const auto factory = CreateGenericMessageFactory();
    const auto pool = io::block::bufs_pool_t::Instance();
    auto stream = Over(msgtest::Bytes("ee 08 00 00 00 0f 71 83 77 00 00 00 00"));
    // Class 0 with sequence 5 is refused, and so is class 100 below. Both calls share the stream
    // with the successful one after them, so they must leave its bytes unread.
    EXPECT_EQ(AllParts([&] {
                  factory->Create({0, 5}, *stream, pool);
              }),
              "Invalid generic message sequence number: 5\ntr:Failed to deserialize generic message");
    EXPECT_EQ(AllParts([&] {
                  factory->Create({100, 0}, *stream, pool);
              }),
              "Invalid message class: NAS Main extent message\ntr:Failed to deserialize generic message");
    const auto generic = factory->Create({0, 0}, *stream, pool);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->GetClass(), 0u);
    // A body of the single byte 00 gives a null message, not a failure.
    EXPECT_FALSE(factory->Create({0, 0}, *Over(msgtest::Bytes("00")), pool));
    EXPECT_EQ(AllParts([&] {
                  factory->Create({1, 0}, *Over(""), pool);
              }),
              "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).\n"
              "tr:Failed to deserialize generic message");
}

}  // namespace
