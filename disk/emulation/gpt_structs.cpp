/*
 * Converts GPT headers and entries to their on-disk bytes and back, one field at a time at fixed
 * offsets, so that struct padding and host byte order play no part. Storing a header also computes
 * its CRC, while loading verifies nothing. A reader compares the loaded headerCrc with ComputeCrc
 * over the same bytes.
 */
#include "disk/emulation/gpt_structs.h"

#include <algorithm>
#include <cstring>

#include "core/util/crc.h"
#include "core/util/little_endian.h"

namespace disklib::emulation::disk::gpt {

namespace {

void StoreGuid(uint8_t* at, const guid::guid_t& value) {
    const guid::guid_t::bytes_t bytes = value.ToMsByteOrder();
    std::copy(bytes.begin(), bytes.end(), at);
}

guid::guid_t LoadGuid(const uint8_t* at) {
    return guid::guid_t::FromBytes(at, 16);
}

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
    return util::Crc32Update(0, data, size);
}

void SHeader::Seal(uint8_t* at) {
    // Clears the reserved bytes 20 to 23 as well, which no line below writes but the CRC covers.
    std::memset(at, 0, kHeaderSize);
    std::copy(signature.begin(), signature.end(), at);
    util::WriteLittleEndian32(at + 8, revision);
    util::WriteLittleEndian32(at + 12, headerSize);
    util::WriteLittleEndian64(at + 24, myLba);
    util::WriteLittleEndian64(at + 32, alternateLba);
    util::WriteLittleEndian64(at + 40, firstUsableLba);
    util::WriteLittleEndian64(at + 48, lastUsableLba);
    StoreGuid(at + 56, diskGuid);
    util::WriteLittleEndian64(at + 72, entriesLba);
    util::WriteLittleEndian32(at + 80, entryCount);
    util::WriteLittleEndian32(at + 84, entrySize);
    util::WriteLittleEndian32(at + 88, entriesCrc);
    // Comes after all other fields, since a field written later would not match the CRC.
    headerCrc = ComputeCrc(at, kHeaderSize);
    util::WriteLittleEndian32(at + kHeaderCrcOffset, headerCrc);
}

// The loaded headerSize can be any value, so its range has to be checked before it is used as a
// size for ComputeCrc.
SHeader SHeader::Load(const uint8_t* at) {
    SHeader header;
    std::copy(at, at + 8, header.signature.begin());
    header.revision = util::ReadLittleEndian32(at + 8);
    header.headerSize = util::ReadLittleEndian32(at + 12);
    header.headerCrc = util::ReadLittleEndian32(at + kHeaderCrcOffset);
    header.myLba = util::ReadLittleEndian64(at + 24);
    header.alternateLba = util::ReadLittleEndian64(at + 32);
    header.firstUsableLba = util::ReadLittleEndian64(at + 40);
    header.lastUsableLba = util::ReadLittleEndian64(at + 48);
    header.diskGuid = LoadGuid(at + 56);
    header.entriesLba = util::ReadLittleEndian64(at + 72);
    header.entryCount = util::ReadLittleEndian32(at + 80);
    header.entrySize = util::ReadLittleEndian32(at + 84);
    header.entriesCrc = util::ReadLittleEndian32(at + 88);
    return header;
}

// Chains three runs instead of clearing the field in the caller's bytes: for 92 bytes, 16 before
// the field, 4 zeros in its place and 72 after it. A size below 20 would wrap the last length to a
// huge number.
uint32_t SHeader::ComputeCrc(const uint8_t* at, size_t size) {
    static const uint8_t kZeroCrc[4] = {};
    uint32_t crc = util::Crc32Update(0, at, kHeaderCrcOffset);
    crc = util::Crc32Update(crc, kZeroCrc, sizeof kZeroCrc);
    return util::Crc32Update(crc, at + kHeaderCrcOffset + 4, size - kHeaderCrcOffset - 4);
}

// The fields fill the entry without a gap (16 + 16 + 8 + 8 + 8 + 72 = 128), so no clearing is
// needed beforehand.
void SEntry::Store(uint8_t* at) const {
    StoreGuid(at, typeGuid);
    StoreGuid(at + 16, uniqueGuid);
    util::WriteLittleEndian64(at + 32, firstLba);
    util::WriteLittleEndian64(at + 40, lastLba);
    util::WriteLittleEndian64(at + 48, attributes);
    std::copy(name.begin(), name.end(), at + 56);
}

SEntry SEntry::Load(const uint8_t* at) {
    SEntry entry;
    entry.typeGuid = LoadGuid(at);
    entry.uniqueGuid = LoadGuid(at + 16);
    entry.firstLba = util::ReadLittleEndian64(at + 32);
    entry.lastLba = util::ReadLittleEndian64(at + 40);
    entry.attributes = util::ReadLittleEndian64(at + 48);
    std::copy(at + 56, at + 56 + kNameSize, entry.name.begin());
    return entry;
}

}  // namespace disklib::emulation::disk::gpt
