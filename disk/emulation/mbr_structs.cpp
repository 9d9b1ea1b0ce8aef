/*
 * Converts partition entries and the boot signature between fields and raw record bytes, one field
 * at a time, so struct padding and host byte order don't affect the layout. Nothing here checks a
 * length: the caller provides 16 bytes for an entry and a full 512-byte record for the signature.
 */
#include "disk/emulation/mbr_structs.h"

#include <algorithm>

#include "core/util/little_endian.h"

namespace disklib::emulation::disk::mbr {

void SPartitionEntry::Store(uint8_t* at) const {
    at[0] = bootIndicator;
    std::copy(chsFirst.begin(), chsFirst.end(), at + 1);
    at[4] = type;
    std::copy(chsLast.begin(), chsLast.end(), at + 5);
    util::WriteLittleEndian32(at + 8, firstLba);
    util::WriteLittleEndian32(at + 12, blockCount);
}

SPartitionEntry SPartitionEntry::Load(const uint8_t* at) {
    SPartitionEntry entry;
    entry.bootIndicator = at[0];
    std::copy(at + 1, at + 4, entry.chsFirst.begin());
    entry.type = at[4];
    std::copy(at + 5, at + 8, entry.chsLast.begin());
    entry.firstLba = util::ReadLittleEndian32(at + 8);
    entry.blockCount = util::ReadLittleEndian32(at + 12);
    return entry;
}

bool HasBootSignature(const uint8_t* record) {
    // Compared byte by byte; read as one little-endian 16-bit number, the pair would be 0xAA55.
    return record[kBootSignatureOffset] == 0x55 && record[kBootSignatureOffset + 1] == 0xAA;
}

void StoreBootSignature(uint8_t* record) {
    record[kBootSignatureOffset] = 0x55;
    record[kBootSignatureOffset + 1] = 0xAA;
}

}  // namespace disklib::emulation::disk::mbr
