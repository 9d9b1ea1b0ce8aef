#pragma once

#include <cstddef>

namespace io {

// Reads raw bytes: copies at most size bytes into buf and returns how many it copied; 0 means that
// no more data is available. A count below size is not an error at this level. Failures throw.
class IReadOnlyDev {
public:
    virtual ~IReadOnlyDev() = default;
    virtual size_t Read(void* buf, size_t size) = 0;
};

// Writes raw bytes: takes at most size bytes and returns how many it accepted. Most devices accept
// everything or throw; one that may accept fewer says so. Failures throw.
class IWriteOnlyDev {
public:
    virtual ~IWriteOnlyDev() = default;
    virtual size_t Write(const void* buf, size_t size) = 0;
};

// A device that reads and writes; always held and passed as boost::shared_ptr. A device is used by
// one thread at a time unless its own class says otherwise; the pointers may travel between threads.
class io_dev_t : public IReadOnlyDev, public IWriteOnlyDev {
public:
    ~io_dev_t() override = default;
};

// Mix-in of a device that owns an operating-system resource or a connection and can be closed.
// A closable device derives from io_dev_t and closeable_dev_t, in that order.
class closeable_dev_t {
public:
    virtual void Close() = 0;
    virtual ~closeable_dev_t() = default;
};

// A device that wants a buffering device in front of it to use a cache size of its choosing.
class cache_aware_dev_t {
public:
    virtual ~cache_aware_dev_t() = default;
    virtual size_t GetCacheSize(size_t proposed) = 0;
};

}  // namespace io
