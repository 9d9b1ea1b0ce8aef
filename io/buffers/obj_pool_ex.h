#pragma once

#include <array>
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace pool {

namespace obj_pool_detail {
[[noreturn]] void ThrowNullPointer();
[[noreturn]] void ThrowAlreadyInitialized();
[[noreturn]] void ThrowRecordHasReferences();
[[noreturn]] void ThrowIncrementOfEmpty();
[[noreturn]] void ThrowDecrementOfEmpty();
[[noreturn]] void ThrowInvalidIncrement(uint32_t value);
[[noreturn]] void ThrowInvalidDecrement(uint32_t value);
// Logs a failure of a release made by a destructor, which cannot throw it.
void LogReleaseFailure(const std::exception& e) noexcept;

// Counter values from here up are corruption (the signed values -256 to -1).
inline constexpr uint32_t kFirstInvalidCounter = 0xFFFFFF00u;
}  // namespace obj_pool_detail

// One pooled object: storage for a T, its use counter and the object constructed in the storage.
// Only the record memory is reused; every object is constructed afresh.
template <class T>
struct TObjPoolExRecord {
    alignas(T) unsigned char storage[sizeof(T)];
    std::atomic<uint32_t> counter{0};
    T* object = nullptr;

    TObjPoolExRecord() = default;
    TObjPoolExRecord(const TObjPoolExRecord&) = delete;
    TObjPoolExRecord& operator=(const TObjPoolExRecord&) = delete;
    ~TObjPoolExRecord() { DestroyObject(); }

    void DestroyObject() noexcept {
        if (object != nullptr) std::exchange(object, nullptr)->~T();
    }
};

// A pool of at most 12 spare records whose counter lives inside the record; objects are reached
// through TObjPoolExPtr / TObjPoolExConstPtr. Any thread: one mutex serialises taking and giving back
// records; the counters are atomic.
template <class T>
class TObjPoolEx {
public:
    using record_t = TObjPoolExRecord<T>;
    static constexpr size_t kSlots = 12;

    TObjPoolEx() = default;
    TObjPoolEx(const TObjPoolEx&) = delete;
    TObjPoolEx& operator=(const TObjPoolEx&) = delete;
    ~TObjPoolEx() = default;  // destroys the stored records and whatever object they still hold

    // A record with a T constructed from args and a counter of 1: the last spare record, else a new
    // one. When the constructor fails, the record goes back.
    template <class... Args>
    record_t* Acquire(Args&&... args) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::unique_ptr<record_t> record =
            m_freeCount != 0 ? std::move(m_free[--m_freeCount]) : std::make_unique<record_t>();
        if (record->counter.load() != 0) obj_pool_detail::ThrowAlreadyInitialized();
        try {
            record->object = ::new (static_cast<void*>(record->storage)) T(std::forward<Args>(args)...);
        } catch (...) {
            StoreLocked(std::move(record));
            throw;
        }
        record->counter.store(1);
        return record.release();
    }

    // Takes back a record nobody refers to: into a free slot, or destroyed when none is left.
    void Release(record_t* record) {
        if (record == nullptr) return;
        if (record->counter.load() != 0) obj_pool_detail::ThrowRecordHasReferences();
        std::lock_guard<std::mutex> guard(m_lock);
        StoreLocked(std::unique_ptr<record_t>(record));
    }

    size_t GetFreeCount() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_freeCount;
    }

private:
    void StoreLocked(std::unique_ptr<record_t> record) noexcept {
        if (m_freeCount < kSlots) m_free[m_freeCount++] = std::move(record);
    }

    mutable std::mutex m_lock;
    std::array<std::unique_ptr<record_t>, kSlots> m_free;
    size_t m_freeCount = 0;
};

namespace obj_pool_detail {

// The counting shared by the two pointer kinds of TObjPoolEx.
template <class T>
class ex_ptr_base {
public:
    using pool_t = TObjPoolEx<T>;
    using record_t = typename pool_t::record_t;

    // Gives the reference back (see reset); a failure is logged, since a destructor cannot throw.
    ~ex_ptr_base() {
        try {
            reset();
        } catch (const std::exception& e) {
            LogReleaseFailure(e);
        }
    }

    // Drops the record's reference; the last one destroys the object and gives the record back to
    // its pool. The pointer is empty afterwards, also when a corrupt counter makes this throw.
    void reset() {
        record_t* record = std::exchange(m_record, nullptr);
        boost::shared_ptr<pool_t> pool = std::move(m_pool);
        if (record == nullptr) return;
        if (record->counter.load() == 0) ThrowDecrementOfEmpty();
        const uint32_t value = record->counter.fetch_sub(1) - 1;
        if (value >= kFirstInvalidCounter) ThrowInvalidDecrement(value);
        if (value != 0) return;
        record->DestroyObject();
        pool->Release(record);
    }

    explicit operator bool() const noexcept { return m_record != nullptr && m_record->object != nullptr; }
    record_t* GetRecord() const noexcept { return m_record; }
    const boost::shared_ptr<pool_t>& GetPool() const noexcept { return m_pool; }
    // The record's counter, for diagnostics; 0 for an empty pointer.
    uint32_t GetUseCount() const noexcept { return m_record == nullptr ? 0 : m_record->counter.load(); }

protected:
    ex_ptr_base() = default;
    ex_ptr_base(record_t* record, boost::shared_ptr<pool_t> pool) noexcept
        : m_record(record), m_pool(std::move(pool)) {}
    ex_ptr_base(const ex_ptr_base& other) : m_record(other.m_record), m_pool(other.m_pool) {
        if (m_record == nullptr) return;
        try {
            Increment(m_record);
        } catch (...) {
            m_record = nullptr;
            throw;
        }
    }
    ex_ptr_base(ex_ptr_base&& other) noexcept
        : m_record(std::exchange(other.m_record, nullptr)), m_pool(std::move(other.m_pool)) {}
    void Swap(ex_ptr_base& other) noexcept {
        std::swap(m_record, other.m_record);
        m_pool.swap(other.m_pool);
    }

    T* Object() const {
        if (m_record == nullptr || m_record->object == nullptr) ThrowNullPointer();
        return m_record->object;
    }

private:
    static void Increment(record_t* record) {
        if (record->counter.load() == 0) ThrowIncrementOfEmpty();
        const uint32_t value = record->counter.fetch_add(1) + 1;
        if (value >= kFirstInvalidCounter) ThrowInvalidIncrement(value);
    }

    record_t* m_record = nullptr;
    boost::shared_ptr<pool_t> m_pool;
};

}  // namespace obj_pool_detail

// A counted pointer to an object of a TObjPoolEx. Copies may be made and released on any thread; one
// pointer object is used by one thread at a time. Dereferencing an empty pointer throws "nullptr".
template <class T>
class TObjPoolExPtr : public obj_pool_detail::ex_ptr_base<T> {
    using base_t = obj_pool_detail::ex_ptr_base<T>;

public:
    using typename base_t::pool_t;
    using typename base_t::record_t;

    TObjPoolExPtr() = default;
    TObjPoolExPtr(const TObjPoolExPtr&) = default;
    TObjPoolExPtr(TObjPoolExPtr&&) noexcept = default;
    TObjPoolExPtr& operator=(TObjPoolExPtr other) noexcept {
        this->Swap(other);
        return *this;
    }

    // Takes over one reference that the caller holds on the record (as Acquire hands it out).
    static TObjPoolExPtr Adopt(record_t* record, const boost::shared_ptr<pool_t>& pool) noexcept {
        return TObjPoolExPtr(record, pool);
    }
    // A new object of the pool, constructed from args.
    template <class... Args>
    static TObjPoolExPtr Make(const boost::shared_ptr<pool_t>& pool, Args&&... args) {
        return Adopt(pool->Acquire(std::forward<Args>(args)...), pool);
    }

    T* get() const noexcept { return *this ? this->GetRecord()->object : nullptr; }
    T& operator*() const { return *this->Object(); }
    T* operator->() const { return this->Object(); }

private:
    TObjPoolExPtr(record_t* record, const boost::shared_ptr<pool_t>& pool) noexcept : base_t(record, pool) {}
};

// The read-only twin of TObjPoolExPtr, sharing its counting; made from a writable pointer too.
template <class T>
class TObjPoolExConstPtr : public obj_pool_detail::ex_ptr_base<T> {
    using base_t = obj_pool_detail::ex_ptr_base<T>;

public:
    TObjPoolExConstPtr() = default;
    TObjPoolExConstPtr(const TObjPoolExConstPtr&) = default;
    TObjPoolExConstPtr(TObjPoolExConstPtr&&) noexcept = default;
    TObjPoolExConstPtr(const TObjPoolExPtr<T>& other) : base_t(other) {}  // NOLINT: widening, as for pointers
    TObjPoolExConstPtr(TObjPoolExPtr<T>&& other) noexcept : base_t(std::move(other)) {}
    TObjPoolExConstPtr& operator=(TObjPoolExConstPtr other) noexcept {
        this->Swap(other);
        return *this;
    }

    const T* get() const noexcept { return *this ? this->GetRecord()->object : nullptr; }
    const T& operator*() const { return *this->Object(); }
    const T* operator->() const { return this->Object(); }
};

}  // namespace pool
