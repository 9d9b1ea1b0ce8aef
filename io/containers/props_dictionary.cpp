#include "io/containers/props_dictionary.h"

#include <boost/make_shared.hpp>

#include "core/cnt/buf_reader.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/number_text.h"
#include "core/text/parse.h"
#include "io/devices/mem_dev.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"

namespace cnt {

namespace {

constexpr uint32_t kEndCode = 0xFFFFFFFF;
constexpr const char* kSerializeContext = "Failed to serialize collection of backup item properties.";

template <class Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

template <class Map>
const typename Map::mapped_type& Require(const Map& map, const std::string& name, const char* missingText) {
    const auto* value = Find(map, name);
    if (value == nullptr) throw exc::runtime_exc_t(missingText, name);
    return *value;
}

void WriteHead(io::binary_stream_tt& stream, uint32_t type, const std::string& name) {
    stream << type;
    stream.WriteString(name);
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// One item of ToString and Dump, without the closing ";".
std::string Item(const std::string& name, int type, const std::string& value) {
    return PadLeft(name, 10) + ":" + PadLeft(CPropsDictionary::TypeName(type), 5) + ":" + value;
}

}  // namespace

void CPropsDictionary::SetBool(const std::string& name, bool value) {
    m_bools.insert_or_assign(name, value);
}
void CPropsDictionary::SetInt(const std::string& name, int32_t value) {
    m_ints.insert_or_assign(name, value);
}
void CPropsDictionary::SetUInt64(const std::string& name, uint64_t value) {
    m_uint64s.insert_or_assign(name, value);
}
void CPropsDictionary::SetMbs(const std::string& name, const std::string& value) {
    m_mbs.insert_or_assign(name, value);
}
void CPropsDictionary::SetWcs(const std::string& name, const std::wstring& value) {
    m_wcs.insert_or_assign(name, value);
}
void CPropsDictionary::SetBin(const std::string& name, const bin_ptr_t& value) {
    // A null value would have no binary form; it is refused here rather than when it is written.
    if (!value) throw exc::runtime_exc_t("Value of the binary property '%1' is a null pointer.", name);
    m_bins.insert_or_assign(name, value);
}

bool CPropsDictionary::GetInt(const std::string& name, int32_t& value) const {
    const auto* found = Find(m_ints, name);
    if (found != nullptr) value = *found;
    return found != nullptr;
}
bool CPropsDictionary::GetUInt64(const std::string& name, uint64_t& value) const {
    const auto* found = Find(m_uint64s, name);
    if (found != nullptr) value = *found;
    return found != nullptr;
}
bool CPropsDictionary::GetMbs(const std::string& name, std::string& value) const {
    const auto* found = Find(m_mbs, name);
    if (found != nullptr) value = *found;
    return found != nullptr;
}
bool CPropsDictionary::GetWcs(const std::string& name, std::wstring& value) const {
    const auto* found = Find(m_wcs, name);
    if (found != nullptr) value = *found;
    return found != nullptr;
}
bool CPropsDictionary::GetBin(const std::string& name, array_t<char>& value) const {
    const auto* found = Find(m_bins, name);
    if (found != nullptr) value.assign((*found)->begin(), (*found)->end());
    return found != nullptr;
}

bool CPropsDictionary::GetBoolValue(const std::string& name) const {
    return Require(m_bools, name, "Value of the boolean property '%1' is not defined.");
}
int32_t CPropsDictionary::GetIntValue(const std::string& name) const {
    return Require(m_ints, name, "Value of the integer property '%1' is not defined.");
}
uint64_t CPropsDictionary::GetUInt64Value(const std::string& name) const {
    return Require(m_uint64s, name, "Value of the UInt64 property '%1' is not defined.");
}
const std::string& CPropsDictionary::GetMbsValue(const std::string& name) const {
    return Require(m_mbs, name, "Value of the string property '%1' is not defined.");
}
const std::wstring& CPropsDictionary::GetWcsValue(const std::string& name) const {
    return Require(m_wcs, name, "Value of the unicode string property '%1' is not defined.");
}
CPropsDictionary::bin_ptr_t CPropsDictionary::GetBinValue(const std::string& name) const {
    return Require(m_bins, name, "Value of the binary property '%1' is not defined.");
}

void CPropsDictionary::GetTypes(std::map<std::string, int>& types) const {
    const auto add = [&types](const auto& map, int type) {
        for (const auto& entry : map)
            types[entry.first] = type;
    };
    add(m_bools, EBool);
    add(m_ints, EInt);
    add(m_uint64s, EUInt64);
    add(m_mbs, EMbs);
    add(m_wcs, EWcs);
    add(m_bins, EBin);
}

bool CPropsDictionary::IsEmpty() const {
    return m_bools.empty() && m_ints.empty() && m_uint64s.empty() && m_mbs.empty() && m_wcs.empty() &&
           m_bins.empty();
}

std::string CPropsDictionary::TypeName(int type) {
    switch (type) {
        case EInt:
            return "int";
        case EUInt64:
            return "uint64";
        case EMbs:
            return "mbs";
        case EWcs:
            return "wcs";
        case EBin:
            return "bin";
        case EBool:
            return "bool";
        default:
            return ::ToString(type);
    }
}

std::string CPropsDictionary::ValueToString(int type, const std::string& name) const {
    switch (type) {
        case EInt:
            return ::ToString(GetIntValue(name));
        case EUInt64:
            return ::ToString(GetUInt64Value(name));
        case EMbs:
            return GetMbsValue(name);
        case EWcs:
            return WideToMultiByteNoThrow(GetWcsValue(name));
        case EBin: {
            const bin_ptr_t value = GetBinValue(name);
            return BytesToHexText(value->size(), value->data());
        }
        case EBool:
            return BoolToString(GetBoolValue(name));
        default:
            return FormatPlaceholders("Value of the property '%1' is unknown (type: '%2'). ",
                                      {name, TypeName(type)});
    }
}

std::string CPropsDictionary::ToString() const {
    std::map<std::string, int> types;
    GetTypes(types);
    std::string text;
    for (const auto& [name, type] : types)
        text += Item(name, type, ValueToString(type, name)) + ";";
    return text;
}

void CPropsDictionary::Dump() const {
    std::map<std::string, int> types;
    GetTypes(types);
    for (const auto& [name, type] : types)
        logging::cli_section.Message(Item(name, type, ValueToString(type, name)));
}

void CPropsDictionary::Serialize(io::binary_stream_tt& stream) const {
    try {
        for (const auto& [name, value] : m_bools) {
            WriteHead(stream, EBool, name);
            stream << uint32_t{value ? 1u : 0u};
        }
        for (const auto& [name, value] : m_ints) {
            WriteHead(stream, EInt, name);
            stream << value;
        }
        for (const auto& [name, value] : m_uint64s) {
            WriteHead(stream, EUInt64, name);
            stream << value;
        }
        for (const auto& [name, value] : m_mbs) {
            WriteHead(stream, EMbs, name);
            stream.WriteString(value);
        }
        for (const auto& [name, value] : m_wcs) {
            WriteHead(stream, EWcs, name);
            stream.WriteString(WideToUtf8(value));
        }
        for (const auto& [name, value] : m_bins) {
            WriteHead(stream, EBin, name);
            const uint32_t size = NumericCast<uint32_t>(value->size());
            stream << size;
            if (size != 0) stream.WriteExactly(value->data(), size);
        }
        stream << kEndCode;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kSerializeContext, e);
    }
}

CPropsDictionary::bin_ptr_t CPropsDictionary::Serialize() const {
    try {
        auto device = boost::make_shared<array_dev_t>();
        io::binary_stream_tt stream(device);
        Serialize(stream);
        return device->GetBuffer();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kSerializeContext, e);
    }
}

bool CPropsDictionary::IsEqual(const ptr_t& other) const {
    if (!other) return false;
    return *Serialize() == *other->Serialize();
}

// Reads the records of one dictionary. Every length is checked before anything is allocated: against
// the buffer reader's bound, and against the bytes left in memory when the stream reads an array.
class CPropsDictionary::reader_t {
public:
    reader_t(io::binary_stream_tt& stream, const array_dev_t* memory)
        : m_stream(stream), m_memory(memory), m_bound(GetBufReaderMaxDataSize()) {}

    void ReadAll(CPropsDictionary& dictionary) {
        for (;;) {
            uint32_t type = 0;
            m_stream >> type;
            if (type == kEndCode) return;
            const std::string name = ReadText();
            try {
                ReadValue(dictionary, type, name);
            } catch (const std::exception& e) {
                exc::RethrowWithTrace(ContextOf(type), name, e);
            }
        }
    }

private:
    void ReadValue(CPropsDictionary& dictionary, uint32_t type, const std::string& name) {
        switch (type) {
            case EBool:
                dictionary.SetBool(name, Read<uint32_t>() != 0);
                break;
            case EInt:
                dictionary.SetInt(name, Read<int32_t>());
                break;
            case EUInt64:
                dictionary.SetUInt64(name, Read<uint64_t>());
                break;
            case EMbs:
                dictionary.SetMbs(name, ReadText());
                break;
            case EWcs:
                dictionary.SetWcs(name, Utf8ToWide(ReadText()));
                break;
            case EBin: {
                auto value = boost::make_shared<array_t<char>>();
                m_stream.ReadBytes(*value, ReadLength("Invalid length of the binary data '%1'.",
                                                      &io::stream_detail::ThrowShortRead));
                dictionary.SetBin(name, value);
                break;
            }
            default:
                break;  // an unknown record carries only its name
        }
    }

    static const char* ContextOf(uint32_t type) {
        switch (type) {
            case EBool:
                return "Failed to load property '%1'. Type: 'bool'.";
            case EInt:
                return "Failed to load property '%1'. Type: 'int'.";
            case EUInt64:
                return "Failed to load property '%1'. Type: 'uint64'.";
            case EMbs:
                return "Failed to load property '%1'. Type: 'multibyte string'.";
            case EWcs:
                return "Failed to load property '%1'. Type: 'unicode string'.";
            case EBin:
                return "Failed to load property '%1'. Type: 'binary'.";
            default:
                return "Failed to load property '%1'.";
        }
    }

    template <class T>
    T Read() {
        T value{};
        m_stream >> value;
        return value;
    }

    std::string ReadText() {
        std::string text;
        m_stream.ReadStringBytes(
            text, ReadLength("Invalid length of the string '%1'.", &io::stream_detail::ThrowShortStringRead));
        return text;
    }

    uint32_t ReadLength(const char* aboveBoundText, void (*throwShort)(size_t, size_t)) {
        const uint32_t length = Read<uint32_t>();
        if (length > m_bound) throw exc::runtime_exc_t(aboveBoundText, length);
        if (m_memory != nullptr && length > m_memory->GetRemaining())
            throwShort(m_memory->GetRemaining(), length);
        return length;
    }

    io::binary_stream_tt& m_stream;
    const array_dev_t* m_memory;
    uint32_t m_bound;
};

CPropsDictionary::ptr_t CPropsDictionary::Load(io::binary_stream_tt& stream, const array_dev_t* memory) {
    try {
        auto dictionary = boost::make_shared<CPropsDictionary>();
        reader_t(stream, memory).ReadAll(*dictionary);
        return dictionary;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load properties bag from serialization stream.", e);
    }
}

CPropsDictionary::ptr_t CPropsDictionary::Deserialize(io::binary_stream_tt& stream) {
    return Load(stream, nullptr);
}

CPropsDictionary::ptr_t CPropsDictionary::Deserialize(const bin_ptr_t& buffer) {
    if (!buffer) throw exc::runtime_exc_t("Failed to de-serialize properties collection: no buffer.");
    if (buffer->empty()) return boost::make_shared<CPropsDictionary>();
    try {
        auto device = boost::make_shared<array_dev_t>(buffer);
        io::binary_stream_tt stream(device);
        return Load(stream, device.get());
    } catch (const std::exception& e) {
        logging::LogError(FormatMessage("Failed to de-serialize properties collection (%1).",
                                        BytesToHexText(buffer->size(), buffer->data())),
                          e);
        throw;
    }
}

}  // namespace cnt
