#pragma once

#include <boost/make_shared.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/cnt/sec_allocator.h"
#include "crypto/key_set.h"
#include "io/devices/mem_stream.h"
#include "tests/support/hex_text.h"
#include "tests/support/python_oracle.h"

// Builders and oracles shared by the key model's tests.
namespace cryptotest {

using plain_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

inline crypto::SRawKeySetId IdBytes(uint8_t first, uint8_t step = 1) {
    crypto::SRawKeySetId raw;
    for (size_t i = 0; i < raw.bytes.size(); ++i)
        raw.bytes[i] = static_cast<uint8_t>(first + i * step);
    return raw;
}

inline crypto::key_set_id_ptr Id(uint8_t first, uint8_t step = 1) {
    return crypto::CKeySetId::Create(IdBytes(first, step));
}

inline crypto::sec_byte_array_ptr Secure(const std::string& bytes) {
    return boost::make_shared<cnt::sec_byte_array_t>(bytes.data(), bytes.size());
}

inline crypto::key_ptr Key(crypto::EKeyType type, const std::string& bytes) {
    return boost::make_shared<crypto::CKey>(type, *Secure(bytes));
}

inline crypto::key_set_ptr Set(const crypto::key_set_id_ptr& id,
                               crypto::EKeySetRole role = crypto::enStorageRole,
                               const std::wstring& description = L"ab", const crypto::key_list_t& keys = {},
                               const crypto::repair_rec_list_t& records = {}) {
    return boost::make_shared<crypto::CKeySet>(id, crypto::enAes256Cbc, description, role, keys, records,
                                               util::CFileTime());
}

// A record naming the master id with a small blob.
inline crypto::repair_rec_ptr Record(const crypto::key_set_id_ptr& master, const std::string& blob = "rb") {
    return boost::make_shared<crypto::CRestoreKeyRepairRec>(master, Secure(blob));
}

// The bytes an object writes into a fresh memory stream.
template <class Object>
std::string Written(const Object& object) {
    plain_stream_t stream;
    object.Serialize(stream);
    const auto buffer = stream.GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

inline boost::shared_ptr<plain_stream_t> Reader(const std::string& bytes) {
    return boost::make_shared<plain_stream_t>(cnt::MakeSharedArray(bytes.data(), bytes.size()));
}

inline std::string Hex(const std::string& bytes) {
    return testsupport::HexText(bytes);
}

// Bytes that python3 builds from an expression over struct (the fixture written independently).
inline std::string PythonBytes(const std::string& expression) {
    const auto lines = testsupport::PythonOracle("import struct\nprint((" + expression + ").hex())\n", "", 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < lines[0].size(); i += 2)
        bytes += static_cast<char>(std::stoi(lines[0].substr(i, 2), nullptr, 16));
    return bytes;
}

// Every secure block released while it lives: its size and whether it was all zero by then.
class ReleaseRecorder {
public:
    struct release_t {
        size_t bytes;
        bool allZero;
    };

    ReleaseRecorder() {
        Released().clear();
        crypto::sec_allocator_detail::SetReleaseObserver(&Record);
    }
    ~ReleaseRecorder() { crypto::sec_allocator_detail::SetReleaseObserver(nullptr); }
    ReleaseRecorder(const ReleaseRecorder&) = delete;
    ReleaseRecorder& operator=(const ReleaseRecorder&) = delete;

    std::vector<release_t> Get() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Released();
    }
    // Releases of at least `bytes` bytes that were not zero.
    size_t DirtyReleases() const {
        size_t dirty = 0;
        for (const release_t& release : Get())
            dirty += release.allZero ? 0 : 1;
        return dirty;
    }

private:
    static std::vector<release_t>& Released() {
        static std::vector<release_t> released;
        return released;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static void Record(const void* block, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(block);
        bool zero = true;
        for (size_t i = 0; i < bytes; ++i)
            zero = zero && p[i] == 0;
        std::lock_guard<std::mutex> lock(Mutex());
        Released().push_back({bytes, zero});
    }
};

}  // namespace cryptotest
