/*
 * Opens DD Boost files for the backup engine in two ways. The extent operations parse the path
 * text on each call and work on uncached connections, handing device opens to the storage
 * operations they hold. The cached opens take a connection tracker from the caller, check whether
 * the file exists where that matters, and wrap the opened file in an item that shares the tracker.
 * That item forwards its work to a plain file item, which owns the file handle and refuses use
 * after closing. The connection thus stays reserved as long as someone holds the item, even if the
 * file was closed earlier.
 */
#include "appliances/ddboost/fs/ddboostfs_media.h"

#include "appliances/ddboost/fs/ddboostfs_streams.h"
#include "appliances/ddboost/storage/storage_operations.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/log/fs_log_section.h"
#include "logging/trace.h"

namespace fslib::ddboostfs {

namespace {

// Passed where the caller holds no cache connection, so the storage call runs on an uncached one.
const ddboost::connection_id_t kMediaUncached{};

std::string TrackerText(const CDDBoostConnectionTracker& tracker) {
    return tracker.GetConnectionId().ToString();
}

// The steps the three cached opens share: a fail-only trace, the open, and the failure line.
template <class Open>
boost::shared_ptr<file_item_t> OpenCached(const ddboost::CDDBoostPath::ptr_t& path,
                                          const boost::shared_ptr<CDDBoostConnectionTracker>& tracker,
                                          const char* opening, const char* failed, Open open) {
    // Tested before the try block, because the tracker is dereferenced for the message texts
    // below. This error therefore reaches the caller without the failure line that the open's own
    // errors get.
    if (!tracker)
        throw exc::COrselInternalError(
            "%1 is null", std::string("boost::shared_ptr<fslib::ddboostfs::CDDBoostConnectionTracker>"));
    const std::string inside = ddboost::CDDBoostPath::ToNarrow(path->GetPath());
    const std::string id = TrackerText(*tracker);
    logging::trace_fail_t trace(fs_section,
                                std::string(opening) + " Path: [" + inside + "]. ConnectionId: [" + id + "]");
    try {
        auto item = open(tracker->GetConnectionId());
        // Must come after the open and before the return: the trace reports a failure unless it
        // was told otherwise, so without this a good open would be logged as failed.
        trace.SetOk();
        return item;
    } catch (const std::exception& e) {
        // The cause goes in last, after the two values that fill %1 and %2, and stays part of the
        // resulting text.
        exc::RethrowWithMessage(std::string(failed) + " Path: [%1]. ConnectionId: [%2]", inside, id, e);
    }
}

}  // namespace

// The first true stands where CreateNewFile of the file system operations passes its overwrite
// flag, so a backup file is always created with overwriting asked for.
file_wstream_ptr_t ddboostfs_extent_operations_t::CreateFile(const std::string& path, stream_size_t size) {
    return ddboostfs_file_wstream_t::CreateNew(ddboost::CDDBoostPath::Parse(path), size, true, true,
                                               m_dspCheck);
}

// Asks for the item's record by path, so no file is opened to learn the size.
stream_size_t ddboostfs_extent_operations_t::GetFileSize(const std::string& path) {
    return ddboost::LookupItemInfo(ddboost::CDDBoostPath::Parse(path), kMediaUncached)->GetTotalSize();
}

boost::shared_ptr<io::io_dev_t> ddboostfs_extent_operations_t::OpenDevice4Write(uint64_t parameter,
                                                                                const std::string& path) {
    return m_devices.OpenDevice4Write(parameter, path);
}

boost::shared_ptr<io::IReadOnlyDev> ddboostfs_extent_operations_t::OpenDevice4Read(const std::string& path) {
    return m_devices.OpenDevice4Read(path);
}

// Sets the length in either direction, since only an equal size is left alone. The size lookup
// stands outside the try block, so a missing file is reported by the lookup's own error and not as
// a failed truncation.
void ddboostfs_extent_operations_t::Truncate(const std::string& path, stream_size_t newSize) {
    const auto parsed = ddboost::CDDBoostPath::Parse(path);
    const uint64_t current = ddboost::LookupItemInfo(parsed, kMediaUncached)->GetTotalSize();
    // Returns before the trace is made, so a call with nothing to do leaves no log line and opens
    // no file.
    if (newSize == current) return;
    try {
        logging::trace_fail_t trace(fs_section, "Truncating file [" + path + "]. Current size: [" +
                                                    std::to_string(current) + "]. New size: [" +
                                                    std::to_string(newSize) + "].");
        // The handle is a temporary that is released at the end of this statement, before the
        // success line is logged.
        ddboost::OpenFileForReadWrite(parsed, false, kMediaUncached)->SetSize(newSize);
        trace.Done("File [" + path + "] truncated. Current size: [" + std::to_string(current) +
                   "]. New size: [" + std::to_string(newSize) + "].");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", path,
                              current, static_cast<uint64_t>(newSize), e);
    }
}

// Both sets of operations get the same dspCheck, so a device opens under the same rule whichever
// set is asked.
ddboostfs_backup_media_t::ddboostfs_backup_media_t(bool dspCheck)
    : backup_media_of_t(boost::make_shared<ddboostfs_stg_operations_t>(dspCheck),
                        boost::make_shared<ddboostfs_extent_operations_t>(dspCheck)) {}

ddboostfs_file_item_t::ddboostfs_file_item_t(const ddboost::CDDBoostPath::ptr_t& path,
                                             boost::shared_ptr<ddboost::IDDBoostFile> file,
                                             bool openedForReading)
    : m_openedForReading(openedForReading), m_path(path), m_file(std::move(file)) {}

// The one way to the handle for reading, writing, positioning, sizing and flushing. Close empties
// m_file, and this check turns later use into an error that names the path instead of a null
// dereference.
ddboost::IDDBoostFile& ddboostfs_file_item_t::File() {
    if (!m_file)
        throw exc::runtime_exc_t("The DDBoost file [" + m_path->ToLogString() + "] is already closed.");
    return *m_file;
}

// PerformWriteRequest picks one of three actions by the request's mode: write the caller's bytes,
// write zeroes from the shared buffer, or do nothing for a kept range. Note that the file takes
// the size first and the data second.
stream_size_t ddboostfs_file_item_t::Write(SWriteRequest request) {
    return PerformWriteRequest(
        request, [&](const void* data, uint64_t size) { return File().Write(size, data); },
        [&](uint64_t size) { return File().Write(size, m_zeroes.Get(size)); }, [](uint64_t) {});
}

size_t ddboostfs_file_item_t::Read(void* buffer, size_t count) {
    return File().Read(buffer, count);
}

void ddboostfs_file_item_t::SetPosition(stream_size_t offset) {
    File().SetPosition(offset);
}

stream_size_t ddboostfs_file_item_t::GetPosition() {
    return File().GetPosition();
}

void ddboostfs_file_item_t::SetSize(stream_size_t size) {
    File().SetSize(size);
}

stream_size_t ddboostfs_file_item_t::GetSize() {
    return File().GetSize();
}

void ddboostfs_file_item_t::Flush() {
    File().Flush();
}

ddboost_file_item_cached_t::ddboost_file_item_cached_t(const ddboost::CDDBoostPath::ptr_t& path,
                                                       boost::shared_ptr<ddboost::IDDBoostFile> file,
                                                       bool openedForReading,
                                                       boost::shared_ptr<CDDBoostConnectionTracker> tracker)
    : m_inner(boost::make_shared<ddboostfs_file_item_t>(path, std::move(file), openedForReading)),
      m_tracker(std::move(tracker)) {
    // Looks at the member, not the parameter, which is empty after the move. If it throws, the
    // members already built are destroyed and the file handle goes with them.
    if (!m_tracker)
        throw exc::COrselInternalError(
            "%1 is null", std::string("boost::shared_ptr<fslib::ddboostfs::CDDBoostConnectionTracker>"));
}

// Releases the tracker first, then the file. Members would be destroyed in this order anyway, last
// declared first, but the explicit resets keep the rule if the declarations are ever rearranged.
// The connection is freed only if no one else shares the tracker.
ddboost_file_item_cached_t::~ddboost_file_item_cached_t() {
    m_tracker.reset();
    m_inner.reset();
}

// Makes no existence check of its own: a missing file is left to OpenFileForRead, whose error then
// gets the failure line.
boost::shared_ptr<file_item_t> OpenCachedFileItem4Read(
    const ddboost::CDDBoostPath::ptr_t& path, const boost::shared_ptr<CDDBoostConnectionTracker>& tracker) {
    return OpenCached(path, tracker, "Opening file for reading with cached connection.",
                      "Failed to open file for reading.", [&](const ddboost::connection_id_t& id) {
                          return boost::make_shared<ddboost_file_item_cached_t>(
                              path, ddboost::OpenFileForRead(path, id), true, tracker);
                      });
}

boost::shared_ptr<file_item_t> OpenCachedFileItem4Write(
    const ddboost::CDDBoostPath::ptr_t& path, bool dspCheck,
    const boost::shared_ptr<CDDBoostConnectionTracker>& tracker) {
    return OpenCached(
        path, tracker, "Opening file for writing with cached connection.", "Failed to open file for writing.",
        [&](const ddboost::connection_id_t& id) {
            // Needed because OpenFileForReadWrite is also the call that creates new files below.
            // Without the check, a mistyped path would produce an empty file instead of an error.
            if (!ddboost::IsFileExists(path, id))
                throw exc::runtime_exc_t("DDBoost file not found. Path: [" + path->ToLogString() + "]");
            return boost::make_shared<ddboost_file_item_cached_t>(
                path, ddboost::OpenFileForReadWrite(path, dspCheck, id), false, tracker);
        });
}

boost::shared_ptr<file_item_t> CreateNewCachedFileItem(
    const ddboost::CDDBoostPath::ptr_t& path, bool dspCheck,
    const boost::shared_ptr<CDDBoostConnectionTracker>& tracker) {
    return OpenCached(
        path, tracker, "Creating new file with cached connection.",
        "Failed to create file with cached connection.", [&](const ddboost::connection_id_t& id) {
            // The open call is the same as for writing, so this check alone keeps an existing file
            // from being opened as if it were new.
            if (ddboost::IsFileExists(path, id))
                throw exc::runtime_exc_t("DDBoost file already exist. Path: [" + path->ToLogString() + "]");
            return boost::make_shared<ddboost_file_item_cached_t>(
                path, ddboost::OpenFileForReadWrite(path, dspCheck, id), false, tracker);
        });
}

}  // namespace fslib::ddboostfs
