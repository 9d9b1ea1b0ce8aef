#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/emulation/lba.h"

namespace disklib::emulation::disk {

// A piece of an emulated disk read and written in whole blocks: a boot record, a GPT header or an
// entry array. A count of 0 does nothing; what a request that does not fit does is the piece's
// own (each says). Pieces take no lock; each says what may run in parallel.
class ILbaDevice {
public:
    using ptr_t = boost::shared_ptr<ILbaDevice>;

    virtual ~ILbaDevice() = default;
    virtual void Read(CLba addr, void* buffer, uint32_t blocksToRead) = 0;
    virtual void Write(CLba addr, const void* buffer, uint32_t blocksToWrite) = 0;
    virtual uint64_t GetSizeLba() = 0;
};

}  // namespace disklib::emulation::disk
