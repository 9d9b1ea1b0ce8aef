#pragma once

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <typeinfo>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace util {

class CSingletonManagerIsNotInitializedExc : public exc::runtime_exc_t {
public:
    using runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(CSingletonManagerIsNotInitializedExc)
};

class CSingletonIsNotInitializedExc : public exc::runtime_exc_t {
public:
    using runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(CSingletonIsNotInitializedExc)
};

// The process-wide instances of classes that need exactly one: GetSingleton<T> makes T (default
// constructor) on first request and keeps it until the manager is disposed.
//
// The manager exists from first use and is disposed at process exit, releasing the instances in
// the reverse order of their creation. Dispose may also be called earlier (a host unloading the
// library); after it every GetSingleton fails with "Singleton manager is not initialized" until
// Initialize. Any thread may call these functions. Instances are created under the manager's
// (recursive) mutex, so a constructor may ask for other singletons; a constructor that fails
// leaves nothing behind and the next request tries again.
class CSingletonManager {
public:
    // Failures: CSingletonManagerIsNotInitializedExc "Singleton manager is not initialized" or
    // "Singleton manager is locked for initializion" (while it is being disposed), with the trace
    // "Failed to get singleton. Type: [<mangled name>]".
    template <class T>
    static boost::shared_ptr<T> GetSingleton() {
        try {
            const boost::any held = Get(typeid(T).name(), [] { return boost::any(boost::make_shared<T>()); });
            return boost::any_cast<boost::shared_ptr<T>>(held);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to get singleton. Type: [%1]", typeid(T).name(), e);
        }
    }

    // Releases the manager's reference to T's instance; nothing happens when there is none or
    // when the manager is not available.
    template <class T>
    static void RemoveSingleton() noexcept {
        Remove(typeid(T).name());
    }

    static void Initialize();
    static void Dispose() noexcept;

private:
    static boost::any Get(const std::string& key, boost::any (*create)());
    static void Remove(const std::string& key) noexcept;
};

}  // namespace util
