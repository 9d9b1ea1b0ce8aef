#include "fs/ops/file_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/exc/runtime_exc.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"

namespace {

using fslib::stream_size_t;
using fslib::SWriteRequest;

// A file item over a text in memory, writing through the shared request dispatch the way the
// back-ends do: data and zeroes are written at the position, a kept range is passed over.
class CMemoryItem : public fslib::file_item_t {
public:
    explicit CMemoryItem(std::string content) : m_content(std::move(content)) {}

    bool IsReadOnly() override { return false; }
    std::string GetPath() override { return "mem://item"; }
    stream_size_t Write(SWriteRequest request) override {
        return fslib::PerformWriteRequest(
            request,
            [this](const void* data, uint64_t size) {
                return Put(std::string(static_cast<const char*>(data), size));
            },
            [this](uint64_t size) { return Put(std::string(size, '\0')); },
            [this](uint64_t size) { m_position += size; });
    }
    size_t Read(void* buffer, size_t count) override {
        const size_t n = m_position < m_content.size() ? std::min(count, m_content.size() - m_position) : 0;
        m_content.copy(static_cast<char*>(buffer), n, m_position);
        m_position += n;
        return n;
    }
    void SetPosition(stream_size_t offset) override { m_position = offset; }
    stream_size_t GetPosition() override { return m_position; }
    void SetSize(stream_size_t size) override { m_content.resize(size); }
    stream_size_t GetSize() override { return m_content.size(); }
    void Flush() override {}
    void Close() override {}

    const std::string& Content() const { return m_content; }

private:
    uint64_t Put(const std::string& bytes) {
        if (m_content.size() < m_position + bytes.size()) m_content.resize(m_position + bytes.size());
        m_content.replace(m_position, bytes.size(), bytes);
        m_position += bytes.size();
        return bytes.size();
    }

    std::string m_content;
    size_t m_position = 0;
};

SWriteRequest Request(uint32_t mode, const std::string& data, uint64_t size) {
    SWriteRequest request;
    request.size = size;
    request.data = data.empty() ? nullptr : data.data();
    request.reserved = 0xdeadbeef;  // never read
    request.mode = mode;
    return request;
}

TEST(WriteRequest, DefaultsToAnEmptyDataWrite) {
    const SWriteRequest request;
    EXPECT_EQ(request.size, 0u);
    EXPECT_EQ(request.data, nullptr);
    EXPECT_EQ(request.reserved, 0u);
    EXPECT_EQ(request.mode, SWriteRequest::kWriteData);
}

TEST(WriteRequest, ModesOnAFileItem) {
    const std::string payload = "XYZ";
    struct Row {
        const char* name;
        uint32_t mode;
        const std::string* data;  // null: the request carries no data pointer
        uint64_t size;
        std::string expected;
    } rows[] = {
        {"data", SWriteRequest::kWriteData, &payload, 3, std::string("abXYZfgh")},
        {"zeroes", SWriteRequest::kWriteZeroes, nullptr, 3, std::string("ab\0\0\0fgh", 8)},
        {"keep content", SWriteRequest::kKeepContent, nullptr, 3, std::string("abcdefgh")},
    };
    for (const Row& row : rows) {
        CMemoryItem item("abcdefgh");
        item.SetPosition(2);
        const std::string empty;
        EXPECT_EQ(item.Write(Request(row.mode, row.data ? *row.data : empty, row.size)), row.size)
            << row.name;
        EXPECT_EQ(item.Content(), row.expected) << row.name;
        EXPECT_EQ(item.GetPosition(), 5u) << row.name;
    }
}

TEST(WriteRequest, KeptRangeReportsItsCountAndLeavesTheBytes) {
    CMemoryItem item("0123456789");
    EXPECT_EQ(item.Write(Request(SWriteRequest::kKeepContent, "", 10)), 10u);
    EXPECT_EQ(item.Content(), "0123456789");
    EXPECT_EQ(item.GetSize(), 10u);
}

TEST(WriteRequest, UnknownModesFailWithTheModeNumber) {
    for (const uint32_t mode : {3u, 7u, 0xffffffffu}) {
        CMemoryItem item("abc");
        try {
            item.Write(Request(mode, "zz", 2));
            ADD_FAILURE() << "mode " << mode << " was accepted";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_STREQ(e.what(), ("Unsupported write mode '" + std::to_string(mode) + "'").c_str());
        }
        EXPECT_EQ(item.Content(), "abc") << "mode " << mode;
        EXPECT_EQ(item.GetPosition(), 0u) << "mode " << mode;
    }
}

TEST(StreamResults, EndOfDataIsZeroOrAllOnes) {
    EXPECT_TRUE(fslib::file_rstream_t::IsEndOfData(0));
    EXPECT_TRUE(fslib::file_rstream_t::IsEndOfData(fslib::file_rstream_t::kEndOfData));
    EXPECT_FALSE(fslib::file_rstream_t::IsEndOfData(1));
    EXPECT_EQ(fslib::file_rstream_t::kEndOfData, static_cast<size_t>(-1));
    EXPECT_EQ(fslib::file_wstream_t::kWriteFailed, static_cast<size_t>(-1));
}

}  // namespace
