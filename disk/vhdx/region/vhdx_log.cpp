/*
 * Decides at open what a file's log means and which partitions the disk then uses. Loading scans
 * the log only if the header names a log GUID, then does nothing, overlays the entries in memory
 * or commits them, depending on what was found and on the open mode. On a writable file the
 * header's GUID is null before the log writer is made, so new entries do not mix with old ones.
 * Starting the new log is a separate, later call.
 */
#include "disk/vhdx/region/vhdx_log.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/log/vhdx_replay_partition.h"
#include "disk/vhdx/log/vhdx_transacted_partition.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::vhdx::region {

// Returns a log only when loading succeeded; a failure is rethrown with the trace message added,
// so callers get no half-loaded object.
boost::shared_ptr<CVhdxLog> CVhdxLog::LoadLog(const boost::shared_ptr<base::CVhdxFilePartition>& file,
                                              const boost::shared_ptr<CVhdxHeader>& header, bool readOnly) {
    logging::trace_t trace(logging::dsk_section, "Loading VHDX log.");
    try {
        auto loaded = boost::make_shared<CVhdxLog>(header);
        loaded->Load(file, readOnly);
        trace.Leave();
        return loaded;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX log.", e);
    }
}

void CVhdxLog::Load(const boost::shared_ptr<base::CVhdxFilePartition>& file, bool readOnly) {
    // Made before the branches, so it is available in read-only mode too and ready when
    // MakeWritable passes it to the writer.
    m_logPartition = boost::make_shared<CVhdxLogPartition>(file, m_header);
    if (m_header->IsLogGuidNull()) {
        logging::dsk_section.Message("VHDX log is not initialized. No replay required.");
        if (readOnly) {
            // One partition serves both roles and m_writer stays null, which is how
            // InitializeNewLog recognises a read-only log.
            m_readPartition = m_writePartition = file;
        } else {
            MakeWritable(file);
        }
        return;
    }
    const log::log_sequence_ptr_t sequence = FindActiveSequence(file);
    if (!sequence->IsValid()) {
        // No complete entry carries the headers' log GUID: the log is empty, as other readers of the
        // format take it. Nothing in place can depend on it, since entries are committed only once
        // they are durable. A writable file forgets the GUID, so that its next entries start a log
        // of their own.
        logging::dsk_section.MessageFmt(
            "VHDX log holds no entry of log ID [%1]: the log is empty. No replay required.",
            m_header->GetLogGuid());
        if (readOnly) {
            m_readPartition = m_writePartition = file;
        } else {
            m_header->ClearLogGuid();
            MakeWritable(file);
        }
        return;
    }
    if (readOnly) {
        logging::dsk_section.Message(
            "File is opened for read only. Active log sequence will be replayed in memory.");
        // The view takes its size from the sequence's last file offset, which can lie past the end
        // of the real file. It serves as the write partition as well.
        m_readPartition = m_writePartition =
            boost::make_shared<log::CVhdxReplayPartition>(file, sequence->GetLastFileOffset(), sequence);
        return;
    }
    // The order matters: Commit ends by clearing the log GUID, and only then is a writer set up
    // over the same log region.
    Commit(file, *sequence);
    MakeWritable(file);
}

log::log_sequence_ptr_t CVhdxLog::FindActiveSequence(
    const boost::shared_ptr<base::CVhdxFilePartition>& file) const {
    try {
        const uint32_t logLength = m_header->GetLogLength();
        base::CRingBufferPartition ring(file, m_header->GetLogOffset(), logLength);
        auto sequence = log::ScanLog(ring, m_header->GetLogGuid(), logLength);
        // An entry records how large the file was known to be on disk. A smaller file has lost
        // data that the log cannot restore, so both open modes fail here, before anything is
        // applied. A flushed offset equal to the size passes.
        if (sequence->IsValid() && sequence->GetFlushedFileOffset() > file->GetSize())
            throw exc::runtime_exc_t(
                "VHDX file was truncated. Current file size: [%1]. Flushed file size: [%2].", file->GetSize(),
                sequence->GetFlushedFileOffset());
        return sequence;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to replay VHDX log.", e);
    }
}

// The applied sectors are made durable before the header forgets the log: were the cleared log GUID
// to reach the disk first, a crash would lose what the log held.
void CVhdxLog::Commit(const boost::shared_ptr<base::CVhdxFilePartition>& file,
                      const log::CVhdxLogEntrySequence& sequence) {
    logging::dsk_section.Message("Committing active log sequence.");
    sequence.CommitIntoFile(*file);
    const uint64_t last = sequence.GetLastFileOffset();
    // The file only grows here: with a last offset of 5 MiB a 4 MiB file is extended, while a
    // longer file keeps its length.
    if (last > file->GetSize()) {
        logging::dsk_section.MessageFmt("Extending VHDX file to last file offset: [%1].", last);
        file->ExpandLogicalSize(last);
    }
    file->Flush();
    logging::dsk_section.Message("Active log sequence was committed. Log will be reset.");
    m_header->ClearLogGuid();
}

// The writer is shared: the transacted partition logs through it, and InitializeNewLog starts it.
// Reads go to the file itself.
void CVhdxLog::MakeWritable(const boost::shared_ptr<base::CVhdxFilePartition>& file) {
    m_writer = boost::make_shared<log::CVhdxCurrentLogWriter>(file, m_logPartition, m_header);
    m_readPartition = file;
    m_writePartition = boost::make_shared<log::CVhdxTransactedPartition>(file, m_writer);
}

void CVhdxLog::InitializeNewLog(boost::shared_ptr<IVhdxLastFileOffsetHolder> holder) {
    logging::trace_t trace(logging::dsk_section, "Initializing new VHDX log.");
    if (!m_writer) throw exc::runtime_exc_t("Log was loaded in read-only mode.");
    m_writer->Initialize(std::move(holder));
    trace.Leave();
}

// Marks the same range that FindActiveSequence scans, both taken from the header.
void CVhdxLog::MarkLogRegionUsed(CVhdxStorageMap& map) const {
    map.SetAsUsed(m_header->GetLogOffset(), m_header->GetLogLength());
}

}  // namespace disklib::vhdx::region
