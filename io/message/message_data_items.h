#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/guid/guid.h"
#include "io/message/message_data.h"
#include "io/message/serialization_stream.h"

namespace io::message {

namespace item_detail {
// The value after the kind's "(Name) " prefix, as the text forms show it.
std::string ValueText(signed char value);
std::string ValueText(unsigned char value);
std::string ValueText(int16_t value);
std::string ValueText(uint16_t value);
std::string ValueText(int32_t value);
std::string ValueText(uint32_t value);
std::string ValueText(int64_t value);
std::string ValueText(uint64_t value);
std::string ValueText(float value);
std::string ValueText(double value);
std::string ValueText(bool value);
}  // namespace item_detail

// A fixed-size item: its value's Bytes little-endian bytes (floats as their IEEE bits). Final names
// the item class, whose kName is the text form's prefix.
template <class Final, EMessageDataType Code, class T, size_t Bytes>
class CMessageDataNumeric : public IMessageData {
public:
    static_assert(sizeof(T) == Bytes);
    using value_type = T;

    CMessageDataNumeric() = default;
    explicit CMessageDataNumeric(T value) : m_value(value) {}
    static boost::shared_ptr<IMessageData> Create() { return boost::make_shared<Final>(); }

    T GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }

    EMessageDataType GetType() const override { return Code; }
    uint32_t GetSize() const override { return Bytes; }
    void Write(CSerializationStream& stream) const override { stream.Write(&m_value, Bytes); }
    void Read(CSerializationStream& stream) override {
        T value{};
        stream.Read(&value, Bytes);
        m_value = value;
    }
    void Write(io::binary_stream_tt& stream) const override { stream.WriteExactly(&m_value, Bytes); }
    void Read(io::binary_stream_tt& stream) override {
        T value{};
        stream.ReadExactly(&value, Bytes);
        m_value = value;
    }
    std::string ToString() const override {
        return std::string("(") + Final::kName + ") " + item_detail::ValueText(m_value);
    }

protected:
    T m_value{};
};

#define ZU_MESSAGE_NUMERIC_ITEM(Name, Code, T)                                    \
    class Name : public CMessageDataNumeric<Name, Code, T, sizeof(T)> {           \
    public:                                                                       \
        static constexpr const char* kName = #Name;                               \
        using CMessageDataNumeric<Name, Code, T, sizeof(T)>::CMessageDataNumeric; \
    };

ZU_MESSAGE_NUMERIC_ITEM(Int8, enInt8, signed char)
ZU_MESSAGE_NUMERIC_ITEM(UInt8, enUInt8, unsigned char)
ZU_MESSAGE_NUMERIC_ITEM(Int16, enInt16, int16_t)
ZU_MESSAGE_NUMERIC_ITEM(UInt16, enUInt16, uint16_t)
ZU_MESSAGE_NUMERIC_ITEM(Int32, enInt32, int32_t)
ZU_MESSAGE_NUMERIC_ITEM(UInt32, enUInt32, uint32_t)
ZU_MESSAGE_NUMERIC_ITEM(Int64, enInt64, int64_t)
ZU_MESSAGE_NUMERIC_ITEM(UInt64, enUInt64, uint64_t)
ZU_MESSAGE_NUMERIC_ITEM(Float32, enFloat32, float)
ZU_MESSAGE_NUMERIC_ITEM(Float64, enFloat64, double)
#undef ZU_MESSAGE_NUMERIC_ITEM

// A boolean travels as one byte, 1 or 0; any byte other than 0 reads as true.
class Boolean : public IMessageData {
public:
    Boolean() = default;
    explicit Boolean(bool value) : m_value(value) {}
    static boost::shared_ptr<IMessageData> Create() { return boost::make_shared<Boolean>(); }
    bool GetValue() const { return m_value; }
    void SetValue(bool value) { m_value = value; }

    EMessageDataType GetType() const override { return enBoolean; }
    uint32_t GetSize() const override { return 1; }
    void Write(CSerializationStream& stream) const override;
    void Read(CSerializationStream& stream) override;
    void Write(io::binary_stream_tt& stream) const override;
    void Read(io::binary_stream_tt& stream) override;
    std::string ToString() const override;

private:
    bool m_value = false;
};

// A point in time as an unsigned 64-bit number, shown as 16 hexadecimal digits.
class Time : public CMessageDataNumeric<Time, enTime, uint64_t, 8> {
public:
    static constexpr const char* kName = "Time";
    using CMessageDataNumeric<Time, enTime, uint64_t, 8>::CMessageDataNumeric;
    std::string ToString() const override;
};

// 16 bytes in the Microsoft GUID layout.
class Guid : public IMessageData {
public:
    Guid() = default;
    explicit Guid(const guid::guid_t& value) : m_value(value) {}
    Guid(const Guid&) = default;
    static boost::shared_ptr<IMessageData> Create() { return boost::make_shared<Guid>(); }
    static boost::shared_ptr<Guid> Create(const guid::guid_t& value) {
        return boost::make_shared<Guid>(value);
    }
    const guid::guid_t& GetValue() const { return m_value; }
    void SetValue(const guid::guid_t& value) { m_value = value; }

    EMessageDataType GetType() const override { return enGuid; }
    uint32_t GetSize() const override { return 16; }
    void Write(CSerializationStream& stream) const override;
    void Read(CSerializationStream& stream) override;
    void Write(io::binary_stream_tt& stream) const override;
    void Read(io::binary_stream_tt& stream) override;
    std::string ToString() const override;

private:
    guid::guid_t m_value;
};

// Bytes: a signed 32-bit length, then the bytes. Reading never reserves ahead of the bytes.
class String : public IMessageData {
public:
    String() = default;
    explicit String(const std::string& value) : m_value(value) {}
    static boost::shared_ptr<IMessageData> Create() { return boost::make_shared<String>(); }
    static boost::shared_ptr<String> Create(const std::string& value) {
        return boost::make_shared<String>(value);
    }
    const std::string& GetValue() const { return m_value; }
    void SetValue(const std::string& value) { m_value = value; }

    EMessageDataType GetType() const override { return enString; }
    uint32_t GetSize() const override { return 4 + static_cast<uint32_t>(m_value.size()); }
    void Write(CSerializationStream& stream) const override;
    void Read(CSerializationStream& stream) override;
    void Write(io::binary_stream_tt& stream) const override;
    void Read(io::binary_stream_tt& stream) override;
    std::string ToString() const override;

private:
    std::string m_value;
};

// Text as UTF-16: a signed 32-bit count of 16-bit units, then the units little-endian. Characters
// above U+FFFF travel as surrogate pairs, and pairs join when read.
class WString : public IMessageData {
public:
    WString() = default;
    explicit WString(const std::wstring& value) : m_value(value) {}
    WString(const WString&) = default;
    static boost::shared_ptr<IMessageData> Create() { return boost::make_shared<WString>(); }
    static boost::shared_ptr<WString> Create(const std::wstring& value) {
        return boost::make_shared<WString>(value);
    }
    const std::wstring& GetValue() const { return m_value; }
    void SetValue(const std::wstring& value) { m_value = value; }

    EMessageDataType GetType() const override { return enWString; }
    uint32_t GetSize() const override;
    void Write(CSerializationStream& stream) const override;
    void Read(CSerializationStream& stream) override;
    void Write(io::binary_stream_tt& stream) const override;
    void Read(io::binary_stream_tt& stream) override;
    std::string ToString() const override;

private:
    std::wstring m_value;
};

}  // namespace io::message
