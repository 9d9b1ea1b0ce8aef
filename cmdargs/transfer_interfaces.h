#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What an argument set needs of the messaging layer to travel through it: a text object for its
// XML form and a transfer stream for its binary payload. The messaging layer implements them.
namespace pqx {

class IPqxTextObject {
public:
    virtual ~IPqxTextObject() = default;
    virtual void WriteText(const std::string& text) = 0;
    virtual std::string ReadText() = 0;
};

class IPqxTransferStream {
public:
    virtual ~IPqxTransferStream() = default;
    // Whether the peer on the other side takes the feature (EPqxFeature number).
    virtual bool SupportsFeature(int feature) const = 0;
    // One block of bytes; the reader receives it whole, an empty one included.
    virtual void WriteBlock(const char* data, size_t size) = 0;
    virtual std::vector<char> ReadBlock() = 0;
};

}  // namespace pqx
