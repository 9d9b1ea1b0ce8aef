#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/log/vhdx_log_sequence.h"
#include "disk/vhdx/log/vhdx_log_writer.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_region.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::region {

// The file's log, examined before anything else reads the file: an active sequence is committed
// into a writable file, or laid over every read of a read-only one. Hands the disk object its read
// partition (payload and sector bitmaps, straight to the file) and its write partition (the regions,
// through the log on a writable disk). Used on the opening thread, then under the disk object's
// lock; no lock of its own.
class CVhdxLog {
public:
    static boost::shared_ptr<CVhdxLog> LoadLog(const boost::shared_ptr<base::CVhdxFilePartition>& file,
                                               const boost::shared_ptr<CVhdxHeader>& header, bool readOnly);

    explicit CVhdxLog(boost::shared_ptr<CVhdxHeader> header) : m_header(std::move(header)) {}

    base::partition_ptr_t GetReadPartition() const { return m_readPartition; }
    base::partition_ptr_t GetWritePartition() const { return m_writePartition; }
    boost::shared_ptr<CVhdxLogPartition> GetLogPartition() const { return m_logPartition; }
    boost::shared_ptr<log::CVhdxCurrentLogWriter> GetWriter() const { return m_writer; }

    // Writes the first entry; only a writable log has a writer.
    void InitializeNewLog(boost::shared_ptr<IVhdxLastFileOffsetHolder> holder);
    void MarkLogRegionUsed(CVhdxStorageMap& map) const;
    void ResetLog() { m_header->ClearLogGuid(); }

private:
    void Load(const boost::shared_ptr<base::CVhdxFilePartition>& file, bool readOnly);
    // The newest run of entries that carry the headers' log GUID; empty when there is none.
    log::log_sequence_ptr_t FindActiveSequence(const boost::shared_ptr<base::CVhdxFilePartition>& file) const;
    void Commit(const boost::shared_ptr<base::CVhdxFilePartition>& file,
                const log::CVhdxLogEntrySequence& sequence);
    void MakeWritable(const boost::shared_ptr<base::CVhdxFilePartition>& file);

    boost::shared_ptr<CVhdxHeader> m_header;
    base::partition_ptr_t m_readPartition;
    base::partition_ptr_t m_writePartition;
    boost::shared_ptr<CVhdxLogPartition> m_logPartition;
    boost::shared_ptr<log::CVhdxCurrentLogWriter> m_writer;
};

}  // namespace disklib::vhdx::region
