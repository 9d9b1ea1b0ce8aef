#include "disk/core/change_matrix_cache.h"

#include <map>
#include <mutex>

#include "core/exc/runtime_exc.h"

namespace disklib {
namespace {

// Guarded by matrixCacheLock; both live from load to exit.
std::mutex matrixCacheLock;
std::map<std::string, io::disk::ranges_ptr_t>& MatrixCache() {
    static std::map<std::string, io::disk::ranges_ptr_t> cache;
    return cache;
}

}  // namespace

io::disk::ranges_ptr_t TryFindChangeTrackingMatrixInCache(const std::string& id) {
    std::lock_guard<std::mutex> lock(matrixCacheLock);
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
    std::lock_guard<std::mutex> lock(matrixCacheLock);
    io::disk::ranges_ptr_t& slot = MatrixCache()[id];
    previous.swap(slot);
    slot = matrix;
}

void RemoveChangeTrackingMatrixFromCache(const std::string& id) {
    io::disk::ranges_ptr_t previous;  // released after the lock
    std::lock_guard<std::mutex> lock(matrixCacheLock);
    const auto it = MatrixCache().find(id);
    if (it == MatrixCache().end()) return;
    previous.swap(it->second);
    MatrixCache().erase(it);
}

}  // namespace disklib
