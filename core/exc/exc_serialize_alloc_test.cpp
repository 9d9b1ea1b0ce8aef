// A blob from a peer must not make its reader allocate by what it claims. These cases count the bytes
// allocated while a blob is read, with a replacement of the global allocation functions for this
// binary (they count only while a counter is alive on the calling thread).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/cnt/buf_reader.h"
#include "core/exc/runtime_exc.h"

namespace {

thread_local bool t_counting = false;
thread_local uint64_t t_bytes = 0;

class AllocatedBytes {
public:
    AllocatedBytes() {
        t_bytes = 0;
        t_counting = true;
    }
    ~AllocatedBytes() { t_counting = false; }
    uint64_t Get() const { return t_bytes; }
};

using bytes_t = std::vector<unsigned char>;

void PutUInt(bytes_t& bytes, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// A blob whose count claims the most entries an exception may carry, in just the bytes that many
// entries of the least size would take: one entry is real, the next one's text length runs past the
// end, and zeros fill the rest.
bytes_t ClaimingBlob(bool events) {
    constexpr uint32_t kClaimed = 65536;
    const size_t entryBytes = events ? 8 : 5;
    bytes_t blob;
    if (events) PutUInt(blob, 0);  // no message parts
    PutUInt(blob, kClaimed);
    const size_t size = blob.size() + kClaimed * entryBytes;
    for (uint32_t length : {0u, 0xfffffff0u}) {
        if (events)
            PutUInt(blob, 7);  // the event's id
        else
            blob.push_back(0);  // the part's trace flag
        PutUInt(blob, length);
    }
    blob.resize(size, 0);
    return blob;
}

// What reading blob into target did: the failure text (empty when it was read) and the bytes it
// allocated meanwhile.
struct read_outcome_t {
    std::string failure;
    uint64_t allocated = 0;
};
read_outcome_t ReadBlob(const bytes_t& blob, exc::runtime_exc_t& target) {
    cnt::CBufReader reader(cnt::MakeSharedArray(blob.data(), blob.size()));
    read_outcome_t outcome;
    AllocatedBytes counter;
    try {
        target.Deserialize(reader);
    } catch (const exc::exc_base_t& e) {
        outcome.failure = e.what();
    }
    outcome.allocated = counter.Get();
    return outcome;
}

// Built by the claim, the list alone would take several times the blob (an entry takes more memory
// than its least bytes).
TEST(ExcSerializeAllocationTest, ClaimedCountsAllocateNothingAhead) {
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "trace events" : "message parts");
        const bytes_t blob = ClaimingBlob(events);
        exc::runtime_exc_t target(std::string("untouched"), 1);
        const read_outcome_t read = ReadBlob(blob, target);
        EXPECT_NE(std::string::npos, read.failure.find("Invalid length of the binary data '4294967280'."))
            << read.failure;
        EXPECT_STREQ("untouched", target.what());
        EXPECT_LT(read.allocated, blob.size()) << "a failed read allocated by the claimed count";
    }
}

// A blob that holds count empty entries, each of the least size, and nothing else.
bytes_t HoldingBlob(bool events, uint32_t count) {
    bytes_t blob;
    if (events) PutUInt(blob, 0);  // no message parts
    PutUInt(blob, count);
    blob.resize(blob.size() + size_t{count} * (events ? 8 : 5), 0);
    if (!events) PutUInt(blob, 0);  // no trace events
    PutUInt(blob, 0);               // the error code
    return blob;
}

// An empty entry takes 5 or 8 bytes in a blob and several times that in memory, so entries that are
// really there are bounded too: a blob packed with them is refused before the lists are built.
TEST(ExcSerializeAllocationTest, HeldEntriesPastTheBoundAreRefusedBeforeAnyIsBuilt) {
    struct Case {
        bool events;
        uint32_t count;
        const char* failure;  // empty: read back whole
    };
    const Case cases[] = {
        {false, 65536, ""},
        {false, 65537,
         "Exception blob is corrupt: 65537 message parts are more than the 65536 an exception may carry."},
        {false, 838860,
         "Exception blob is corrupt: 838860 message parts are more than the 65536 an exception may carry."},
        {true, 65536, ""},
        {true, 524288,
         "Exception blob is corrupt: 524288 trace events are more than the 65536 an exception may carry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.events ? " trace events" : " message parts"));
        const bytes_t blob = HoldingBlob(c.events, c.count);
        exc::runtime_exc_t target(std::string("untouched"), 1);
        const read_outcome_t read = ReadBlob(blob, target);
        if (*c.failure == 0) {
            EXPECT_EQ(read.failure, "");
            EXPECT_EQ(target.GetMessageParts().size(), c.events ? 0u : c.count);
            EXPECT_EQ(target.GetTraceData().GetEvents().size(), c.events ? c.count : 0u);
            continue;
        }
        EXPECT_EQ(read.failure, std::string(c.failure) + "\n--tr:Failed to deserialize exception.");
        EXPECT_STREQ("untouched", target.what());
        EXPECT_LT(read.allocated, blob.size() / 4) << "a refused blob built its entries";
    }
}

}  // namespace

// Only the two plain allocation functions are replaced, and they hand every request on to the
// definitions this binary would use without them (the sanitizer's or the C++ library's), so that
// every block is still made and freed by that family and the sanitizer's checks of it still hold.
namespace {

using allocation_t = void* (*)(std::size_t);

allocation_t NextDefinition(const char* symbol) {
    const auto next = reinterpret_cast<allocation_t>(::dlsym(RTLD_NEXT, symbol));
    if (next == nullptr) std::abort();
    return next;
}

}  // namespace

void* operator new(std::size_t size) {
    static const allocation_t next = NextDefinition("_Znwm");
    if (t_counting) t_bytes += size;
    return next(size);
}
void* operator new[](std::size_t size) {
    static const allocation_t next = NextDefinition("_Znam");
    if (t_counting) t_bytes += size;
    return next(size);
}
