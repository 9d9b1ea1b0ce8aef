/*
 * Keeps typed items in a map sorted by key and turns them into one length-prefixed frame followed
 * by blob payloads, and back. Serialize walks the map three times: to size the frame, to fill it,
 * and to send the blobs after it. Deserialize takes the whole frame off the stream first, then
 * parses records from memory and goes back to the stream for a payload whenever a record names a
 * blob. Records and payloads match by order alone, so both sides must handle blobs in record
 * order. Set keeps null items out, which lets the loops use items unchecked.
 */
#include "io/message/generic_message.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/internal_error.h"
#include "io/devices/arriving_bytes.h"
#include "io/message/blob.h"
#include "io/message/message_data_items.h"
#include "io/message/serialization_stream.h"

namespace io::message {

namespace {

using creator_t = boost::shared_ptr<IMessageData> (*)();

// Item creators by type code; code 1 (the blob) needs a pool and is made apart.
constexpr creator_t kCreators[] = {
    nullptr,         nullptr,          &Int8::Create,  &UInt8::Create,   &Int16::Create,   &UInt16::Create,
    &Int32::Create,  &UInt32::Create,  &Int64::Create, &UInt64::Create,  &Float32::Create, &Float64::Create,
    &String::Create, &WString::Create, &Guid::Create,  &Boolean::Create, &Time::Create,
};

// The L frame bytes after the length, into a blob from the pool; L at or above the blob limit is
// refused with the blob's text before anything is read.
boost::shared_ptr<Blob> ReadFrame(io::binary_stream_tt& stream, uint32_t length,
                                  const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    auto frame = Blob::Create(pool);
    // Called only for the exception it throws; no blob is kept from it. A length of 0x7FFFFFFF
    // ends here, above the limit of 2147483643.
    if (length >= Blob::kSizeLimit) Blob::Create(length, Blob::kNoFill, pool);
    // The buffer address is taken again after every Resize, because growing the blob may move its
    // bytes.
    io::ReadArrivingBytes(stream, length, [&frame](size_t size) {
        frame->Resize(size);
        return static_cast<char*>(frame->GetData());
    });
    return frame;
}

}  // namespace

boost::shared_ptr<CGenericMessage> CGenericMessage::Create() {
    return boost::make_shared<CGenericMessage>();
}

boost::shared_ptr<IMessageData> CGenericMessage::Get(uint32_t key) const {
    const auto it = m_items.find(key);
    if (it == m_items.end())
        throw exc::runtime_exc_t("CGenericMessage::Get(): Key '" + KeyToString(key) + "' not exists");
    return it->second;
}

void CGenericMessage::ThrowBadCast(uint32_t key, const char* typeName) {
    // The first type in the text is the interface, not the stored item's own type.
    throw exc::runtime_exc_t("CGenericMessage::Get<>(): Failed to cast key '" + KeyToString(key) +
                             "' with type {" + typeid(IMessageData).name() + "} to {" + typeName + "}");
}

boost::shared_ptr<IMessageData> CGenericMessage::TryGet(uint32_t key) const {
    const auto it = m_items.find(key);
    return it == m_items.end() ? boost::shared_ptr<IMessageData>() : it->second;
}

void CGenericMessage::Set(uint32_t key, const boost::shared_ptr<IMessageData>& item) {
    if (!item) throw exc::runtime_exc_t("CGenericMessage::Set(): Incorrect parameter <value: {null}>");
    m_items[key] = item;
}

uint32_t CGenericMessage::GetSerializedSize() const {
    // Marker 1, length 4, identifier 4 and count 4 make 13; an item adds 4 for its key and 1 for
    // its type. One Int32 gives 13 + 5 + 4 = 22.
    uint32_t size = 13;
    for (const auto& [key, item] : m_items)
        size += item->GetSize() + 5;
    return size;
}

boost::shared_ptr<IMessageData> CGenericMessage::CreateDataItemByType(
    uint8_t type, const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    if (type == enBlob) return Blob::Create(pool);
    // Must come before the table lookup: the table has entries for codes 0 to 16, and 17 would
    // index past its end.
    if (type > enTime) {
        throw exc::COrselInternalError(
            "CGenericMessage::CreateDataItemByType: Failed to create message data item. Unknown type "
            "specified '{}'.",
            static_cast<unsigned>(type));
    }
    // Only code 0 can find a null entry here, since the blob code has already returned.
    const creator_t creator = kCreators[type];
    if (creator == nullptr) {
        throw exc::COrselInternalError(
            "CGenericMessage::CreateDataItemByType: Failed to find a creator for message data item type '{}'",
            static_cast<unsigned>(type));
    }
    return creator();
}

void CGenericMessage::Serialize(io::binary_stream_tt& stream,
                                const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    // Starts with the identifier and the count; the marker and the length field itself are not
    // counted. One Int32 gives 8 + 5 + 4 = 17, while a blob adds just its 5-byte record head.
    uint32_t length = 8;
    for (const auto& [key, item] : m_items)
        length += item->GetType() == enBlob ? 5 : 5 + item->GetSize();

    // The extra 5 bytes hold the marker and the length field.
    const auto frame = Blob::Create(static_cast<size_t>(length) + 5, Blob::kZeroFill, pool);
    {
        CSerializationStream out(frame);
        const uint8_t marker = kFrameMarker;
        const uint32_t identifier = kClassIdentifier;
        const uint32_t count = static_cast<uint32_t>(m_items.size());
        out.Write(&marker, 1);
        out.Write(&length, 4);
        out.Write(&identifier, 4);
        out.Write(&count, 4);
        for (const auto& [key, item] : m_items) {
            const uint8_t type = item->GetType();
            out.Write(&key, 4);
            out.Write(&type, 1);
            if (type != enBlob) item->Write(out);
        }
    }
    stream.WriteExactly(frame->GetData(), frame->GetLength());
    // The same map order as the records above, so the n-th payload belongs to the n-th blob
    // record.
    for (const auto& [key, item] : m_items) {
        if (item->GetType() == enBlob) item->Write(stream);
    }
}

boost::shared_ptr<CGenericMessage> CGenericMessage::Deserialize(
    io::binary_stream_tt& stream, const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    uint8_t marker = 0;
    stream.ReadExactly(&marker, 1);
    if (marker != kFrameMarker) return {};
    uint32_t length = 0;
    stream.ReadExactly(&length, 4);
    // Lengths 1 to 7 pass this test and fail below, when the identifier or the count runs past the
    // frame's end.
    if (length == 0) throw exc::runtime_exc_t("Failed to read from stream");

    // Reading the whole frame first leaves the stream at the first blob payload, where the blob
    // items below expect it.
    const boost::shared_ptr<Blob> frame = ReadFrame(stream, length, pool);
    CSerializationStream in(frame);
    uint32_t identifier = 0;
    in.Read(&identifier, 4);
    if (identifier != kClassIdentifier)
        throw exc::runtime_exc_t(
            "CGenericMessage::Deserialize(): Identifier of {CGenericMessage} class is incorrect");
    uint32_t count = 0;
    in.Read(&count, 4);
    auto message = Create();
    // The count is not used to reserve anything: a count of 0xFFFFFFFF in an 8-byte frame fails at
    // the first key.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0;
        uint8_t type = 0;
        in.Read(&key, 4);
        in.Read(&type, 1);
        const boost::shared_ptr<IMessageData> item = CreateDataItemByType(type, pool);
        if (type == enBlob) {
            item->Read(stream);
        } else {
            item->Read(in);
        }
        // When a key repeats, the later record replaces the earlier one.
        message->Set(key, item);
    }
    return message;
}

}  // namespace io::message
