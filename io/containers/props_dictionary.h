#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "core/cnt/array.h"
#include "core/text/no_case.h"
#include "io/devices/binary_stream.h"
#include "io/devices/mem_dev.h"

namespace cnt {

// A bag of named, typed properties that describes a backup item (the disk library names an image's
// kind under ItemTypeTag and adds texts such as "DiskScheme"). One map per value type; names are
// compared without regard to case and keep the spelling of their first insertion. A name may exist
// in several maps at once; every operation works on the map of its own type only.
//
// Binary form: one record per property (uint32 type code, the name as a uint32 length and its bytes,
// the value), booleans first, then integers, 64-bit integers, multibyte texts, unicode texts (UTF-8)
// and binary values, each map in key order, ended by the uint32 0xFFFFFFFF.
//
// No lock: one thread builds a dictionary; afterwards several may read it while nobody writes.
// Binary values are shared with whoever set or took them.
class CPropsDictionary {
public:
    enum EItemType { EInt = 1, EUInt64 = 2, EMbs = 3, EWcs = 4, EBin = 5, EBool = 6 };

    using bin_ptr_t = boost::shared_ptr<array_t<char>>;
    using ptr_t = boost::shared_ptr<CPropsDictionary>;

    // Each inserts the property or replaces the value of the one of that type and name.
    void SetBool(const std::string& name, bool value);
    void SetInt(const std::string& name, int32_t value);
    void SetUInt64(const std::string& name, uint64_t value);
    void SetMbs(const std::string& name, const std::string& value);
    void SetWcs(const std::string& name, const std::wstring& value);
    void SetBin(const std::string& name, const bin_ptr_t& value);

    // True and the value when the property of that type exists; false and value untouched otherwise.
    bool GetInt(const std::string& name, int32_t& value) const;
    bool GetUInt64(const std::string& name, uint64_t& value) const;
    bool GetMbs(const std::string& name, std::string& value) const;
    bool GetWcs(const std::string& name, std::wstring& value) const;
    // Copies the stored bytes into value.
    bool GetBin(const std::string& name, array_t<char>& value) const;

    // The value of a property that must exist; a missing one throws "Value of the ... property '<name>'
    // is not defined.".
    bool GetBoolValue(const std::string& name) const;
    int32_t GetIntValue(const std::string& name) const;
    uint64_t GetUInt64Value(const std::string& name) const;
    const std::string& GetMbsValue(const std::string& name) const;
    const std::wstring& GetWcsValue(const std::string& name) const;
    bin_ptr_t GetBinValue(const std::string& name) const;

    // Adds name -> type code for every property. The maps are visited in the order of the binary form,
    // so a later map's code wins for a name in several maps; the out-map compares names exactly.
    void GetTypes(std::map<std::string, int>& types) const;
    bool IsEmpty() const;
    // The value of the property of that type as text; a type code outside 1..6 gives a note instead.
    std::string ValueToString(int type, const std::string& name) const;
    // One "<name>:<type>:<value>;" item per property, names right-aligned in 10 and types in 5.
    std::string ToString() const;
    // The items of ToString, one message line each, to the log section "cli".
    void Dump() const;

    static std::string ItemTypeTag() { return "itemType"; }
    // "int", "uint64", "mbs", "wcs", "bin", "bool"; another code as its decimal text.
    static std::string TypeName(int type);

    void Serialize(io::binary_stream_tt& stream) const;
    // The binary form in a new array of exactly its length.
    bin_ptr_t Serialize() const;
    // Byte-for-byte equality of the binary forms; false for a null pointer.
    bool IsEqual(const ptr_t& other) const;

    // Every length read (name, text, binary value) is checked against the buffer reader's bound
    // (cnt::GetBufReaderMaxDataSize) and the bytes grow as they arrive, so a corrupt length never
    // allocates more than the bytes that really came. A failure leaves no dictionary behind.
    static ptr_t Deserialize(io::binary_stream_tt& stream);
    // An empty array gives an empty dictionary without reading. Lengths are also checked against the
    // bytes that remain in the array. A failure is logged with the array's bytes in hexadecimal and
    // rethrown unchanged.
    static ptr_t Deserialize(const bin_ptr_t& buffer);

private:
    template <class V>
    using map_t = std::map<std::string, V, util::SNoCaseLess>;

    using array_dev_t = io::mem_dev_tt<array_t<char>>;
    class reader_t;

    // memory: the device under the stream when it reads an array, else null.
    static ptr_t Load(io::binary_stream_tt& stream, const array_dev_t* memory);

    map_t<bool> m_bools;
    map_t<int32_t> m_ints;
    map_t<uint64_t> m_uint64s;
    map_t<std::string> m_mbs;
    map_t<std::wstring> m_wcs;
    map_t<bin_ptr_t> m_bins;
};

}  // namespace cnt
