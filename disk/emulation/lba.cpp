/*
 * Combines and compares block addresses, checking first that both count in the same block size, so
 * results keep that size.
 */
#include "disk/emulation/lba.h"

#include "core/exc/runtime_exc.h"

namespace disklib::emulation::disk {

void CLba::CheckSameBlockSize(const CLba& other) const {
    if (m_blockSize != other.m_blockSize) throw exc::runtime_exc_t("CLbas' block sizes are not equal");
}

CLba CLba::operator+(const CLba& other) const {
    CheckSameBlockSize(other);
    return CLba(m_blockSize, m_value + other.m_value);
}

// The numbers are unsigned: block 3 minus block 5 wraps to 2^64 - 2 instead of failing.
CLba CLba::operator-(const CLba& other) const {
    CheckSameBlockSize(other);
    return CLba(m_blockSize, m_value - other.m_value);
}

bool CLba::operator<(const CLba& other) const {
    CheckSameBlockSize(other);
    return m_value < other.m_value;
}

bool CLba::operator==(const CLba& other) const {
    CheckSameBlockSize(other);
    return m_value == other.m_value;
}

}  // namespace disklib::emulation::disk
