#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <mutex>
#include <shared_mutex>

#include "core/util/singleton_manager.h"

namespace io {

// The process-wide instance of T that the singleton manager keeps, remembered weakly so that the
// common call takes only a shared lock instead of the manager's mutex. Once the manager has dropped
// its instance, the next call asks it again (and gets its failures unchanged). Any thread.
template <class T>
boost::shared_ptr<T> GetCachedSingleton() {
    static std::shared_mutex lock;
    static boost::weak_ptr<T> cached;
    {
        std::shared_lock<std::shared_mutex> shared(lock);
        if (boost::shared_ptr<T> instance = cached.lock()) return instance;
    }
    std::unique_lock<std::shared_mutex> exclusive(lock);
    if (boost::shared_ptr<T> instance = cached.lock()) return instance;
    boost::shared_ptr<T> instance = util::CSingletonManager::GetSingleton<T>();
    cached = instance;
    return instance;
}

}  // namespace io
