/*
 * Turns a record's payload into typed arguments and serves them by position. The constructor reads
 * a tag byte, then the value that the tag calls for, until the reader is at its end. The tags in
 * m_argTypes define the numbering, and each value lies in the map for its type under that same
 * position. Parse errors are logged and end the parse, while lookup errors are thrown to the
 * caller.
 */
#include "perf/perf_event.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "perf/perf_buffer_reader.h"

namespace perf {

CPerfEvent::CPerfEvent(const SPerfRecordHeader& header, const unsigned char* data, uint64_t size)
    : m_tick(header.tick), m_eventId(header.id), m_dataSize(header.dataSize), m_threadTag(header.threadTag) {
    // With null data the size is taken as zero, so the loop does not run and the event has no
    // arguments.
    CPerfBufferReader reader(data, data != nullptr ? size : 0);
    try {
        while (!reader.IsAtEnd()) {
            const uint8_t tag = reader.ReadByte();
            // The tag is pushed only once its value has been read, so the current count is this
            // argument's position, and a value cut short does not raise the count.
            const uint64_t position = m_argTypes.size();
            switch (tag) {
                case enPerfArgInt32:
                    m_ints[position] = reader.ReadInt32();
                    break;
                case enPerfArgUInt64:
                    m_sizes[position] = reader.ReadUInt64();
                    break;
                case enPerfArgBool:
                    // A bool takes four bytes in the payload, and a nonzero value of whatever size
                    // means true.
                    m_bools[position] = reader.ReadInt32() != 0;
                    break;
                case enPerfArgString:
                    m_strings[position] = reader.ReadString();
                    break;
                case enPerfArgFileTime:
                    m_times[position] = reader.ReadFileTime();
                    break;
                default:
                    // An unknown tag does not tell how long its value is, so the next tag cannot
                    // be found and parsing has to stop.
                    throw exc::runtime_exc_t(FormatMessage("Unknown argument type '%1', tick '%2'.",
                                                           static_cast<unsigned>(tag), m_tick));
            }
            m_argTypes.push_back(tag);
        }
    } catch (const std::exception& e) {
        // The exception ends here, so construction still succeeds: after an int, a string and a
        // truncated int, GetArgCount() gives 2.
        logging::default_section.Error(
            FormatMessage("Failed to parse event arguments, argument id '%1', tick '%2'.", m_eventId, m_tick),
            e);
    }
}

uint8_t CPerfEvent::GetArgType(uint64_t position) const {
    if (position >= m_argTypes.size())
        throw exc::runtime_exc_t(FormatMessage("Invalid argument ID '%1', total arguments number '%2'.",
                                               position, m_argTypes.size()));
    return m_argTypes[position];
}

// A wrong type looks the same as a position out of range: if argument 1 is a string, GetIntArg(1)
// finds no entry in m_ints and throws. The reference returned points into the event's own map.
template <class Map>
const typename Map::mapped_type& CPerfEvent::Find(const Map& map, uint64_t position,
                                                  const char* typeWord) const {
    const auto found = map.find(position);
    if (found == map.end())
        throw exc::runtime_exc_t(FormatMessage("Invalid argument id '%1', arg type '%2', event id '%3'.",
                                               position, typeWord, m_eventId));
    return found->second;
}

const std::string& CPerfEvent::GetStringArg(uint64_t position) const {
    return Find(m_strings, position, "astr");
}

util::CFileTime CPerfEvent::GetTimeArg(uint64_t position) const {
    return Find(m_times, position, "time");
}

int32_t CPerfEvent::GetIntArg(uint64_t position) const {
    return Find(m_ints, position, "int");
}

uint64_t CPerfEvent::GetSizeArg(uint64_t position) const {
    return Find(m_sizes, position, "file size");
}

bool CPerfEvent::GetBoolArg(uint64_t position) const {
    return Find(m_bools, position, "bool");
}

}  // namespace perf
