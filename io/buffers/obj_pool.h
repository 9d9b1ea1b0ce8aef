#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace pool {

namespace obj_pool_detail {
[[noreturn]] void ThrowRecordNotInitialized();
[[noreturn]] void ThrowNullPointer();
}  // namespace obj_pool_detail

// What a type does to an object of its own that comes back to its pool, before the pool stores it
// (a data block drops its content there). Specialise for types that have such a step.
template <class T>
struct obj_pool_traits {
    static void OnPut(T&) noexcept {}
};

// A small per-type pool of spare objects, each with its own separately allocated use counter,
// handed out as CObjPoolPtr<T>. At most 12 spares are kept, last in first out; an object that
// comes back to a full pool is destroyed at once.
//
// Any thread. The counter lock guards the use counters of every object handed out; the free lock
// guards the slots and the free count. The two are never held together.
//
// The pool destroys objects through a function taken where they enter it (Put), so a pool of a type
// that is only declared can be made and held by code below the type's own layer.
template <class T>
class CObjPool {
public:
    static constexpr size_t kSlots = 12;

    CObjPool() = default;
    CObjPool(const CObjPool&) = delete;
    CObjPool& operator=(const CObjPool&) = delete;
    // Destroys the objects of every slot.
    ~CObjPool() {
        for (TFreeObjRec& record : m_free)
            record.Clear();
    }

    // The most recently stored spare object and its counter; false, changing nothing, when none is
    // stored. The caller owns both afterwards.
    bool TryGet(T*& object, int32_t*& counter) {
        std::lock_guard<std::mutex> guard(m_freeLock);
        if (m_freeCount == 0) return false;
        TFreeObjRec& record = m_free[--m_freeCount];
        if (record.object == nullptr || record.counter == nullptr)
            obj_pool_detail::ThrowRecordNotInitialized();
        object = std::exchange(record.object, nullptr);
        counter = std::exchange(record.counter, nullptr);
        record.destroy = nullptr;
        return true;
    }

    // Takes an object that nobody uses any more, with its counter: stores it when a slot is free,
    // otherwise destroys both. A null object: nothing.
    void Put(T* object, int32_t* counter) noexcept {
        if (object == nullptr) return;
        obj_pool_traits<T>::OnPut(*object);
        {
            std::lock_guard<std::mutex> guard(m_freeLock);
            if (m_freeCount < kSlots) {
                TFreeObjRec& record = m_free[m_freeCount++];
                record.Clear();
                record.object = object;
                record.counter = counter;
                record.destroy = &Destroy;
                return;
            }
        }
        Destroy(object, counter);
    }

    size_t GetFreeCount() const {
        std::lock_guard<std::mutex> guard(m_freeLock);
        return m_freeCount;
    }

    // Counter changes of the pooled pointers, under the counter lock.
    void AddRef(int32_t* counter) {
        std::lock_guard<std::mutex> guard(m_counterLock);
        ++*counter;
    }
    // True when this was the last use.
    bool Release(int32_t* counter) {
        std::lock_guard<std::mutex> guard(m_counterLock);
        return (*counter)-- == 1;
    }

    // Frees an object and counter that were never stored.
    static void Destroy(T* object, int32_t* counter) noexcept {
        std::unique_ptr<T> ownedObject(object);
        std::unique_ptr<int32_t> ownedCounter(counter);
    }

private:
    // One spare object; owns what it holds.
    struct TFreeObjRec {
        T* object = nullptr;
        int32_t* counter = nullptr;
        void (*destroy)(T*, int32_t*) noexcept = nullptr;

        void Clear() noexcept {
            if (destroy != nullptr)
                destroy(object, counter);
            else
                std::unique_ptr<int32_t> ownedCounter(counter);  // a stray counter without object
            object = nullptr;
            counter = nullptr;
            destroy = nullptr;
        }
    };

    std::mutex m_counterLock;
    mutable std::mutex m_freeLock;
    std::array<TFreeObjRec, kSlots> m_free{};
    size_t m_freeCount = 0;
};

// A counted pointer to an object of a CObjPool: copies share the object's counter, and the last one
// released gives the object back to its pool. Keeps the pool alive. The pointer itself is used by
// one thread at a time; copies may live on any thread.
template <class T>
class CObjPoolPtr {
public:
    using pool_t = CObjPool<T>;

    CObjPoolPtr() = default;
    CObjPoolPtr(const CObjPoolPtr& other)
        : m_counter(other.m_counter), m_object(other.m_object), m_pool(other.m_pool) {
        if (m_counter != nullptr) m_pool->AddRef(m_counter);
    }
    CObjPoolPtr(CObjPoolPtr&& other) noexcept
        : m_counter(std::exchange(other.m_counter, nullptr)),
          m_object(std::exchange(other.m_object, nullptr)),
          m_pool(std::move(other.m_pool)) {}
    CObjPoolPtr& operator=(CObjPoolPtr other) noexcept {
        swap(other);
        return *this;
    }
    ~CObjPoolPtr() { reset(); }

    // A spare object of the pool, re-initialised by reuse (T&), or else a new one from make () (a
    // std::unique_ptr<T>); either way with a counter of 1. When reuse fails, the object goes back.
    template <class Make, class Reuse>
    static CObjPoolPtr Acquire(const boost::shared_ptr<pool_t>& pool, Make&& make, Reuse&& reuse) {
        T* object = nullptr;
        int32_t* counter = nullptr;
        if (pool->TryGet(object, counter)) {
            *counter = 1;
            try {
                reuse(*object);
            } catch (...) {
                pool->Put(object, counter);
                throw;
            }
            return CObjPoolPtr(counter, object, pool);
        }
        std::unique_ptr<int32_t> ownedCounter = std::make_unique<int32_t>(1);
        std::unique_ptr<T> ownedObject = make();
        return CObjPoolPtr(ownedCounter.release(), ownedObject.release(), pool);
    }

    void reset() noexcept {
        if (m_counter != nullptr && m_pool->Release(m_counter)) m_pool->Put(m_object, m_counter);
        m_counter = nullptr;
        m_object = nullptr;
        m_pool.reset();
    }
    void swap(CObjPoolPtr& other) noexcept {
        std::swap(m_counter, other.m_counter);
        std::swap(m_object, other.m_object);
        m_pool.swap(other.m_pool);
    }

    T* get() const noexcept { return m_object; }
    T& operator*() const {
        if (m_object == nullptr) obj_pool_detail::ThrowNullPointer();
        return *m_object;
    }
    T* operator->() const { return &**this; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    bool operator==(const CObjPoolPtr& other) const noexcept { return m_object == other.m_object; }

    const boost::shared_ptr<pool_t>& GetPool() const noexcept { return m_pool; }

private:
    CObjPoolPtr(int32_t* counter, T* object, boost::shared_ptr<pool_t> pool) noexcept
        : m_counter(counter), m_object(object), m_pool(std::move(pool)) {}

    int32_t* m_counter = nullptr;
    T* m_object = nullptr;
    boost::shared_ptr<pool_t> m_pool;
};

}  // namespace pool
