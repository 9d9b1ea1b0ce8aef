#include "disk/core/change_matrix_cache.h"

#include <map>
#include <mutex>

#include "core/exc/runtime_exc.h"
#include "threads/synch/stack_lock.h"

namespace disklib {
namespace {

// Guarded by MatrixCacheLock(), held over a look-up or a swap of one entry (a replaced matrix goes
// after it); both live from first use to exit.
synch::stack_mutex_t& MatrixCacheLock() {
    static synch::stack_mutex_t lock{"change matrix cache"};
    return lock;
}
std::map<std::string, io::disk::ranges_ptr_t>& MatrixCache() {
    static std::map<std::string, io::disk::ranges_ptr_t> cache;
    return cache;
}

}  // namespace

io::disk::ranges_ptr_t TryFindChangeTrackingMatrixInCache(const std::string& id) {
    const std::lock_guard<synch::stack_mutex_t> lock(MatrixCacheLock());
    const auto it = MatrixCache().find(id);
    return it == MatrixCache().end() ? io::disk::ranges_ptr_t() : it->second;
}

io::disk::ranges_ptr_t FindChangeTrackingMatrixInCache(const std::string& id) {
    io::disk::ranges_ptr_t matrix = TryFindChangeTrackingMatrixInCache(id);
    if (!matrix) throw exc::runtime_exc_t("Failed to find change tracking matrix '" + id + "' in cache.");
    return matrix;
}

void StoreChangeTrackingMatrixInCache(const std::string& id, const io::disk::ranges_ptr_t& matrix) {
    io::disk::ranges_ptr_t previous;  // released after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(MatrixCacheLock());
    io::disk::ranges_ptr_t& slot = MatrixCache()[id];
    previous.swap(slot);
    slot = matrix;
}

void RemoveChangeTrackingMatrixFromCache(const std::string& id) {
    io::disk::ranges_ptr_t previous;  // released after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(MatrixCacheLock());
    const auto it = MatrixCache().find(id);
    if (it == MatrixCache().end()) return;
    previous.swap(it->second);
    MatrixCache().erase(it);
}

}  // namespace disklib
