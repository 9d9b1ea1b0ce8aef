// The binary form of exceptions, in the buffer encoding (cnt::CBufWriter / cnt::CBufReader).
// Plain and versionless:
//
//   uint32 part count, then per part: bool trace flag, string text
//   uint32 event count, then per event: int32 id, string text
//   (runtime_exc_t) int32 error code
//
// The thread id does not travel: a rebuilt exception belongs to the thread that rebuilt it. Blobs
// come from other processes, so every count is checked against the bytes that remain and against a
// bound on what an exception carries before the loop runs, the lists grow only as entries are read,
// every length is checked by the reader, and the object changes only once everything was read.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/exc_base.h"
#include "core/exc/exc_code_form.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace exc {

namespace {
constexpr const char* kSerializeContext = "Failed to serialize exception.";
constexpr const char* kDeserializeContext = "Failed to deserialize exception.";

// The least bytes one entry takes: a flag or an id, and a length.
constexpr uint64_t kMinPartBytes = 1 + 4;
constexpr uint64_t kMinEventBytes = 4 + 4;
// An exception gains a part per rethrow and an event per trace point: a few dozen at most. An entry
// in memory takes several times its least bytes in the blob, so a blob packed with empty entries
// would cost many times its own size; a count past this bound is not an exception's.
constexpr uint32_t kMaxEntries = 65536;

void WriteCount(cnt::CBufWriter& writer, size_t count) {
    if (count > UINT32_MAX) throw runtime_exc_t("Too many entries to serialize: %1.", count);
    writer.WriteInt(static_cast<int32_t>(static_cast<uint32_t>(count)));
}

// Texts are written as strings; they are read back whole, a zero byte inside included.
std::string ReadText(cnt::CBufReader& reader) {
    const void* data = nullptr;
    uint64_t size = 0;
    reader.ExtractBinary(data, size);
    return std::string(static_cast<const char*>(data), size);
}

uint32_t ReadCount(cnt::CBufReader& reader, uint64_t minEntryBytes, const char* what) {
    const uint32_t count = reader.ExtractUInt();
    const uint64_t remaining = reader.GetRemaining();
    if (count > remaining / minEntryBytes)
        throw runtime_exc_t("Exception blob is corrupt: %1 %2 cannot fit into the %3 bytes left.", count,
                            what, remaining);
    if (count > kMaxEntries)
        throw runtime_exc_t("Exception blob is corrupt: %1 %2 are more than the %3 an exception may carry.",
                            count, what, kMaxEntries);
    return count;
}
}  // namespace

void exc_base_t::Serialize(cnt::CBufWriter& writer) const {
    try {
        WriteCount(writer, m_parts.size());
        for (const message_part_t& part : m_parts) {
            writer.WriteBool(part.isTrace);
            writer.WriteString(part.text);
        }
        const std::vector<trace_event_t>& events = m_traceData.GetEvents();
        WriteCount(writer, events.size());
        for (const trace_event_t& event : events) {
            writer.WriteInt(event.id);
            writer.WriteString(event.text);
        }
    } catch (const std::exception& e) {
        RethrowWithTrace(kSerializeContext, e);
    }
}

void exc_base_t::Deserialize(cnt::CBufReader& reader) {
    try {
        // The lists grow as the entries arrive: a count that fits the bytes left may still claim far
        // more entries than the blob holds, and an entry takes more memory than its bytes.
        std::vector<message_part_t> parts;
        for (uint32_t n = ReadCount(reader, kMinPartBytes, "message parts"); n != 0; --n) {
            message_part_t& part = parts.emplace_back();
            part.isTrace = reader.ExtractBool();
            part.text = ReadText(reader);
        }
        std::vector<trace_event_t> events;
        for (uint32_t n = ReadCount(reader, kMinEventBytes, "trace events"); n != 0; --n) {
            trace_event_t& event = events.emplace_back();
            event.id = reader.ExtractInt();
            event.text = ReadText(reader);
        }
        m_parts = std::move(parts);
        m_traceData.m_events = std::move(events);
        Recompose();
    } catch (const std::exception& e) {
        RethrowWithTrace(kDeserializeContext, e);
    }
}

void SerializeWithCode(const exc_base_t& exc, cnt::CBufWriter& writer, int32_t code, const char* failure) {
    exc.exc_base_t::Serialize(writer);
    try {
        writer.WriteInt(code);
    } catch (const std::exception& e) {
        RethrowWithTrace(failure, e);
    }
}

void DeserializeWithCode(exc_base_t& exc, cnt::CBufReader& reader, int32_t& code, const char* failure) {
    exc_base_t base(exc);
    base.exc_base_t::Deserialize(reader);
    int32_t read = 0;
    try {
        read = reader.ExtractInt();
    } catch (const std::exception& e) {
        RethrowWithTrace(failure, e);
    }
    exc.exc_base_t::operator=(base);
    code = read;
}

void runtime_exc_t::Serialize(cnt::CBufWriter& writer) const {
    SerializeWithCode(*this, writer, m_code, kSerializeContext);
}

void runtime_exc_t::Deserialize(cnt::CBufReader& reader) {
    DeserializeWithCode(*this, reader, m_code, kDeserializeContext);
}

}  // namespace exc
