/*
 * Answers whether a device holds a pseudo file system from a table built out of the mount points
 * on the first question and shared from then on. A separate switch says whether such file systems
 * are allowed, taken from the library options unless a test overrides it.
 */
#include "fs/lindir/pseudo_fs.h"

#include <sys/sysmacros.h>

#include <map>
#include <memory>
#include <mutex>

#include "fs/log/fs_log_section.h"
#include "fs/options/fs_lib_options.h"
#include "threads/synch/stack_lock.h"

namespace fslib::lindir {

namespace {

using pseudo_table_t = std::map<dev_t, bool>;

struct pseudo_tables_t {
    synch::stack_mutex_t lock{"pseudo file system table"};
    std::shared_ptr<const pseudo_table_t> table;  // guarded by lock; read-only once made
    pseudo_fs_source_t source;                    // guarded by lock
};

// This value is not covered by the table's lock.
std::optional<bool>& PseudoFsAllowedOverride() {
    static std::optional<bool> allowed;
    return allowed;
}

pseudo_tables_t& PseudoTables() {
    static pseudo_tables_t tables;
    return tables;
}

std::shared_ptr<const pseudo_table_t> BuildTable(const pseudo_fs_source_t& source) {
    auto table = std::make_shared<pseudo_table_t>();
    try {
        const auto utils = mountutils::GetMountUtils();
        const mountutils::mount_points_t points =
            source.list ? source.list() : utils->GetMountPoints(false, false);
        for (const mountutils::CMountPointInfo& point : points) {
            const dev_t device =
                makedev(static_cast<unsigned>(point.DevNo.major), static_cast<unsigned>(point.DevNo.minor));
            // The first mount point of a device decides.
            table->try_emplace(device,
                               source.isPseudo ? source.isPseudo(point) : utils->IsSystemMountPoint(point));
        }
    } catch (const std::exception& e) {
        // Entries gathered before the failure are dropped, so no answer rests on half a table. The
        // empty table is still returned and kept, so the read is not tried again.
        fs_section.Warning("Failed to get mount points.", e);
        table->clear();
    }
    return table;
}

}  // namespace

bool IsPseudoFsDevice(dev_t device) {
    std::shared_ptr<const pseudo_table_t> table;
    {
        pseudo_tables_t& tables = PseudoTables();
        const std::lock_guard<synch::stack_mutex_t> guard(tables.lock);
        if (!tables.table) tables.table = BuildTable(tables.source);
        // The copied pointer keeps the table alive, so the search can run outside the lock even if
        // the source is replaced meanwhile.
        table = tables.table;
    }
    const auto it = table->find(device);
    return it != table->end() && it->second;
}

bool IsPseudoFsDevice(const struct stat& status) {
    return IsPseudoFsDevice(status.st_dev);
}

bool IsPseudoFsAllowed() {
    const std::optional<bool>& allowed = PseudoFsAllowedOverride();
    // An override of false counts as set: the test is for presence, not for the value.
    return allowed ? *allowed : GetFsLibOptions().GetAllowPseudoFsOnLinux();
}

void SetPseudoFsAllowedForTests(std::optional<bool> allowed) {
    PseudoFsAllowedOverride() = allowed;
}

void SetPseudoFsSourceForTests(pseudo_fs_source_t source) {
    pseudo_tables_t& tables = PseudoTables();
    const std::lock_guard<synch::stack_mutex_t> guard(tables.lock);
    tables.source = std::move(source);
    // Dropping the table makes the next question build one from the new source.
    tables.table.reset();
}

}  // namespace fslib::lindir
