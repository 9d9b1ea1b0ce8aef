#pragma once

#include <cstddef>
#include <vector>

// Raw deflate blocks (no header, no trailer) of at most 4 GiB, whose uncompressed size the caller
// knows. Failures are exc::runtime_exc_t.
class CZlibUtil {
public:
    // Room for deflating n bytes: n * 1.3 (truncated) + 12.
    static size_t DeflateBound(size_t n);

    // out becomes exactly the raw deflate data of in, level 5. An empty in gives an empty out.
    // A null out fails with "CZlibUtil::DeflateBlock(): Incorrect parameter <outBlock: {null}>".
    static void DeflateBlock(const std::vector<unsigned char>& in, std::vector<unsigned char>* out);

    // Inflates raw deflate data into out, which the caller sizes to at least the uncompressed
    // length beforehand; out ends exactly as long as the data. An empty in gives an empty out; an
    // out too short fails with "Failed to inflate data. Output buffer too small.", corrupt or
    // truncated data with "Failed to inflate data. Error code = (zlib:<code>)".
    static void InflateBlock(const std::vector<unsigned char>& in, std::vector<unsigned char>* out);
};
