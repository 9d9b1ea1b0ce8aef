#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>

#include "core/exc/runtime_exc.h"
#include "io/buffers/bufs_pool.h"
#include "io/message/message.h"
#include "io/message/message_data.h"
#include "io/message/message_keys.h"

namespace io::message {

// The general-purpose message: typed items under unsigned 32-bit keys, in key order. On a stream it
// is one frame (marker 0xEE, the length L of what follows, the class identifier 0x7783710F, the item
// count and the item records) followed by the payloads of its blobs, which never pass through the
// frame buffer. Carries no lock: one thread builds, writes or reads it at a time.
class CGenericMessage : public IMessage {
public:
    static constexpr uint8_t kFrameMarker = 0xEE;
    static constexpr uint32_t kClassIdentifier = 0x7783710F;

    static boost::shared_ptr<CGenericMessage> Create();

    uint32_t GetClass() const override { return 0; }
    SMessageId GetId() const override { return {}; }

    // The item; a missing key is refused with the key's name.
    boost::shared_ptr<IMessageData> Get(uint32_t key) const;
    template <class T>
    boost::shared_ptr<T> Get(uint32_t key) const {
        const boost::shared_ptr<IMessageData> item = Get(key);
        boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(item);
        if (!typed) ThrowBadCast(key, typeid(T).name());
        return typed;
    }
    // Null when missing.
    boost::shared_ptr<IMessageData> TryGet(uint32_t key) const;
    bool Has(uint32_t key) const { return m_items.count(key) != 0; }
    // Inserts or replaces; a null item is refused.
    void Set(uint32_t key, const boost::shared_ptr<IMessageData>& item);
    void Remove(uint32_t key) { m_items.erase(key); }
    size_t GetCount() const { return m_items.size(); }
    const std::map<uint32_t, boost::shared_ptr<IMessageData>>& GetItems() const { return m_items; }

    // Everything Serialize writes: the frame and the blob payloads with their lengths.
    uint32_t GetSerializedSize() const;
    // A new item of the type with its default value (a blob on the pool).
    static boost::shared_ptr<IMessageData> CreateDataItemByType(
        uint8_t type, const boost::shared_ptr<io::block::bufs_pool_t>& pool);

    void Serialize(io::binary_stream_tt& stream,
                   const boost::shared_ptr<io::block::bufs_pool_t>& pool) override;
    // One frame and its blob payloads; null, with one byte consumed, when the stream does not start
    // with the frame marker. Every read is exact, and no length from the stream reserves memory ahead
    // of its bytes.
    static boost::shared_ptr<CGenericMessage> Deserialize(
        io::binary_stream_tt& stream, const boost::shared_ptr<io::block::bufs_pool_t>& pool);

private:
    [[noreturn]] static void ThrowBadCast(uint32_t key, const char* typeName);

    std::map<uint32_t, boost::shared_ptr<IMessageData>> m_items;  // no null items
};

}  // namespace io::message
