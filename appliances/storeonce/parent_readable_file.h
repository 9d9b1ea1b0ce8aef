#pragma once

#include <boost/shared_ptr.hpp>
#include <mutex>

#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/store_once_file.h"

namespace storeonce {

// A read-only file whose reads go through another open file's data session (a parent file of the
// same server and store) as secondary-session reads: the object's bytes without a data session of
// its own. Everything but reading is refused. Any thread: m_mutex (recursive) is held for each
// read, then the parent's own; size and description never change.
class CStoreOnceParentReadableFile : public IStoreOnceFile {
public:
    CStoreOnceParentReadableFile(store_once_path_ptr path, boost::shared_ptr<CStoreOnceFile> parent);
    // Closes this object's secondary session on the parent (nothing when it was evicted); a
    // failure is logged, never thrown.
    ~CStoreOnceParentReadableFile() override;

    uint64_t Write(uint64_t offset, uint64_t size, const void* data) override;
    uint64_t Read(uint64_t offset, void* buffer, uint64_t size) override;
    uint64_t ReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                            uint64_t size) override;
    uint64_t AsyncReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                 uint64_t size) override;
    void Flush() override {}
    // As when the file was opened.
    uint64_t GetSize() override;
    void SetSize(uint64_t size) override;
    std::string GetDescription() override;
    void InsertWIPExtent(uint64_t offset, uint64_t size) override;
    void WriteSynthetic(uint64_t targetOffset, const store_once_path_ptr& source, uint64_t sourceOffset,
                        uint64_t size) override;
    void Touch() override;

private:
    std::recursive_mutex m_mutex;
    store_once_path_ptr m_path;
    boost::shared_ptr<CStoreOnceFile> m_parent;
    boost::shared_ptr<CFsItemInfo> m_info;
};

// Fails with "File '<path>' was not found." when the object does not exist.
boost::shared_ptr<IStoreOnceFile> OpenFileReadFromParent(const store_once_path_ptr& path,
                                                         const boost::shared_ptr<CStoreOnceFile>& parent);

}  // namespace storeonce
