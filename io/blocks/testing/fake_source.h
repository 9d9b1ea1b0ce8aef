#pragma once

// A source file extent for tests (header only; not part of the library): fixed bytes and
// compression, with a count of every call.

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "io/blocks/source_file_extent.h"

namespace blocktest {

class CFakeSource : public io::block::ISourceFileExtent {
public:
    CFakeSource(std::string bytes, int8_t compression)
        : m_bytes(std::move(bytes)), m_compression(compression) {}

    io::block::content_buf_ptr Load() override {
        ++calls;
        ++loads;
        io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(m_bytes.size());
        if (!m_bytes.empty()) std::memcpy(buffer->GetData(), m_bytes.data(), m_bytes.size());
        return buffer;
    }
    int8_t GetCompression() override {
        ++calls;
        return m_compression;
    }
    uint64_t GetCompressedDataSize() override {
        ++calls;
        return m_bytes.size();
    }
    bool IsMarked() override {
        ++calls;
        return marked;
    }
    io::block::ISyntheticExtentSource* GetSyntheticExtentSource() override { return synthetic.get(); }
    boost::shared_ptr<io::block::ISyntheticExtentSource> GetSyntheticExtentSourcePtr() override {
        return synthetic;
    }
    int64_t GetValue() override { return 42; }

    int calls = 0;
    int loads = 0;
    bool marked = false;
    boost::shared_ptr<io::block::ISyntheticExtentSource> synthetic =
        boost::make_shared<io::block::ISyntheticExtentSource>();

private:
    std::string m_bytes;
    int8_t m_compression;
};

}  // namespace blocktest
