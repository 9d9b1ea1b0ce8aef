/*
 * Pins the class names and the one-line message text built from them, using a small message type
 * whose id the test chooses.
 */
#include "io/message/message_class.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "io/message/message.h"

namespace {

// Besides the named classes, the table holds the numbers next to both ranges (2, 99 and 108) and
// the largest 32-bit value, which must print as unsigned.
TEST(MessageClassTest, Names) {
    const struct {
        uint32_t messageClass;
        const char* name;
    } cases[] = {
        {0, "Generic message"},
        {1, "Exception message"},
        {2, "Unknown message class (2)"},
        {99, "Unknown message class (99)"},
        {100, "NAS Main extent message"},
        {101, "NAS Main Meta extent message"},
        {102, "NAS Main Data extent message"},
        {103, "NAS Secondary extent message"},
        {104, "NAS Secondary Meta extent message"},
        {105, "NAS Secondary Data extent message"},
        {106, "NAS Proxy message"},
        {107, "NAS Master message"},
        {108, "Unknown message class (108)"},
        {0xFFFFFFFF, "Unknown message class (4294967295)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(io::message::MessageClassToString(c.messageClass), c.name) << c.messageClass;
}

// The smallest message that can exist: it returns the id it was given and writes nothing, so
// ToString of the base class is tested alone.
class FixedIdMessage : public io::message::IMessage {
public:
    explicit FixedIdMessage(io::message::SMessageId id) : m_id(id) {}
    uint32_t GetClass() const override { return m_id.Class; }
    io::message::SMessageId GetId() const override { return m_id; }
    void Serialize(io::binary_stream_tt&, const boost::shared_ptr<io::block::bufs_pool_t>&) override {}

private:
    io::message::SMessageId m_id;
};

TEST(MessageClassTest, MessageTextNamesClassAndSequence) {
    EXPECT_EQ(FixedIdMessage({1, 7}).ToString(), "Class: Exception message, Sequence: 7");
    // The largest 64-bit sequence shows that the number is neither narrowed nor printed as signed.
    EXPECT_EQ(FixedIdMessage({106, 18446744073709551615ull}).ToString(),
              "Class: NAS Proxy message, Sequence: 18446744073709551615");
}

}  // namespace
