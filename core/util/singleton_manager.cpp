#include "core/util/singleton_manager.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace util {

namespace {

// The registry behind CSingletonManager. `usage` is held shared by every request and exclusive
// only while the registry is opened or disposed; `mutex` guards `entries`, `order` and `open`.
struct registry_t {
    std::shared_mutex usage;
    std::recursive_mutex mutex;
    bool open = true;
    std::unordered_map<std::string, boost::any> entries;
    std::vector<std::string> order;  // keys in the order of creation

    // Takes the entries out under the locks and destroys them outside, newest first, so that a
    // destructor may still ask the (now closed) manager without deadlock.
    void Close() noexcept {
        std::vector<boost::any> released;
        {
            std::unique_lock usageLock(usage);
            std::lock_guard lock(mutex);
            open = false;
            for (auto key = order.rbegin(); key != order.rend(); ++key) {
                auto found = entries.find(*key);
                if (found != entries.end()) released.push_back(std::move(found->second));
            }
            entries.clear();
            order.clear();
        }
        released.clear();
    }
};

registry_t& Registry() {
    // Never destroyed: a request made while the process exits finds the registry closed rather
    // than gone. The closer disposes the instances when function-local statics are destroyed.
    static registry_t* const registry = new registry_t;
    static const struct closer_t {
        ~closer_t() { Registry().Close(); }
    } closer;
    return *registry;
}

}  // namespace

void CSingletonManager::Initialize() {
    registry_t& registry = Registry();
    std::unique_lock usageLock(registry.usage);
    std::lock_guard lock(registry.mutex);
    registry.open = true;
}

void CSingletonManager::Dispose() noexcept {
    Registry().Close();
}

boost::any CSingletonManager::Get(const std::string& key, boost::any (*create)()) {
    registry_t& registry = Registry();
    std::shared_lock usageLock(registry.usage, std::try_to_lock);
    if (!usageLock.owns_lock())
        throw CSingletonManagerIsNotInitializedExc(
            std::string("Singleton manager is locked for initializion"));
    std::lock_guard lock(registry.mutex);
    if (!registry.open)
        throw CSingletonManagerIsNotInitializedExc(std::string("Singleton manager is not initialized"));
    const auto found = registry.entries.find(key);
    if (found != registry.entries.end()) {
        if (found->second.empty())
            throw CSingletonIsNotInitializedExc("Singleton is not created. Type: [%1]", key);
        return found->second;
    }
    // The entry is added only once the instance exists.
    boost::any instance = create();
    registry.order.push_back(key);
    try {
        registry.entries.emplace(key, instance);
    } catch (...) {
        registry.order.pop_back();
        throw;
    }
    return instance;
}

void CSingletonManager::Remove(const std::string& key) noexcept {
    registry_t& registry = Registry();
    boost::any released;
    {
        std::shared_lock usageLock(registry.usage, std::try_to_lock);
        if (!usageLock.owns_lock()) return;
        std::lock_guard lock(registry.mutex);
        const auto found = registry.entries.find(key);
        if (found == registry.entries.end()) return;
        released = std::move(found->second);
        registry.entries.erase(found);
        std::erase(registry.order, key);
    }
}

}  // namespace util
