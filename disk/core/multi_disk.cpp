#include "disk/core/multi_disk.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/disk_opener.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_section.h"
#include "options/context/common_lib_ctx.h"
#include "threads/synch/stack_lock.h"

namespace disklib::multi {
namespace {

const std::string kFailoverNotice =
    "--wn:Direct NFS connection is not available, failing over to network mode...";
constexpr int kAsyncNotificationKind = 2;

[[noreturn]] void ThrowNoPart(const char* name) {
    throw exc::runtime_exc_t(
        FormatPlaceholders("Pointer to the current disk is not initialized in CMultiDisk::%1()", {name}));
}

void AnnounceFailover() {
    logging::dsk_section.Info(kFailoverNotice);
    if (const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor())
        multiplexor->WriteOutput(kFailoverNotice, kAsyncNotificationKind);
}

}  // namespace

CMultiDisk::CMultiDisk(const SMultiDiskSpec& spec, bool readOnly, const open_context_ptr_t& context)
    : m_specs(spec.speclinks), m_readOnly(readOnly), m_context(context) {}

boost::shared_ptr<CMultiDisk> CMultiDisk::Create(const SMultiDiskSpec& spec, bool readOnly,
                                                 const open_context_ptr_t& context, bool pathsMapped) {
    const auto disk = boost::make_shared<CMultiDisk>(spec, readOnly, context);
    disk->m_pathsMapped = pathsMapped;
    disk->OpenNextDisk();  // not shared yet: no lock needed
    return disk;
}

void CMultiDisk::OpenNextDisk() {
    // The part that failed stays current until the next one is open: another thread's operation
    // meanwhile fails on it and waits here for the move, rather than finding no part at all.
    for (;;) {
        if (m_next >= m_specs.size()) {
            SetCurrent({});
            throw exc::runtime_exc_t("No disks are found in CMultiDisk::OpenNextDisk()");
        }
        if (m_next > 0) AnnounceFailover();
        io::disk::disk_t::ptr_t part;
        try {
            const std::string& path = m_specs[m_next];
            part = m_pathsMapped ? OpenDisk(path, m_readOnly, m_context, true)
                                 : OpenDiskWithPathMapping(path, m_readOnly, m_context);
        } catch (const std::exception& e) {
            logging::dsk_section.Error("Cannot open disk. ", e);
            if (++m_next < m_specs.size()) continue;
            SetCurrent({});
            throw;
        }
        SetCurrent(part);
        ++m_next;
        return;
    }
}

void CMultiDisk::SetCurrent(const io::disk::disk_t::ptr_t& part) {
    // The part replaced goes after m_partLock is let go: its last reference may end its files, which
    // wait for their threads. Under m_lock it is never the last: the failed operation holds it.
    io::disk::disk_t::ptr_t replaced = part;
    io::disk::IAsyncIoDisk::ptr_t replacedFace = boost::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(part);
    const std::lock_guard<synch::stack_mutex_t> lock(m_partLock);
    m_current.swap(replaced);
    m_async.swap(replacedFace);
}

bool CMultiDisk::HasNextDisk() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    return m_next < m_specs.size();
}

template <class Operation>
auto CMultiDisk::WithFailover(const char* name, const Operation& operation) {
    for (;;) {
        // The operation runs on a copied part without a lock of ours: it may wait for the part's reads
        // in flight (a flush), whose tasks may read on through this disk.
        const io::disk::disk_t::ptr_t part = CurrentPart();
        if (!part) ThrowNoPart(name);
        try {
            return operation(*part);
        } catch (const std::exception& e) {
            const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
            // Another thread's failure on the same part may have moved on already: try again there.
            if (CurrentPart() != part) continue;
            if (m_next >= m_specs.size()) throw;
            logging::dsk_section.Warning(FormatPlaceholders("Error in CMultiDisk::%1()", {name}), e);
        }
        // Outside the handler, so that a part that fails to open does not nest in the failure.
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        if (CurrentPart() == part) OpenNextDisk();
    }
}

template <class Operation>
auto CMultiDisk::OnCurrent(const char* name, const Operation& operation) {
    const io::disk::disk_t::ptr_t part = CurrentPart();
    if (!part) ThrowNoPart(name);
    return operation(*part);
}

io::disk::disk_t::ptr_t CMultiDisk::CurrentPart() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_partLock);
    return m_current;
}

io::disk::IAsyncIoDisk::ptr_t CMultiDisk::CurrentFace() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_partLock);
    return m_async;
}

void CMultiDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    WithFailover("Read", [&](io::disk::disk_t& part) { part.Read(offset, size, buffer); });
}

void CMultiDisk::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    WithFailover("Write", [&](io::disk::disk_t& part) {
        part.Write(offset, size, buffer);
        // A part that goes down after taking a write must not lose it: make its first one durable.
        // The part is named, not a flag cleared at the move: a write still going to the old part
        // would set a flag for the new one.
        {
            const std::lock_guard<synch::stack_mutex_t> lock(m_partLock);
            if (m_flushedPart.get() == &part) return;
        }
        if (auto* flushable = dynamic_cast<io::disk::flushable_disk_t*>(&part)) flushable->Flush();
        // The part flushed before goes after the lock is let go, as a replaced part does.
        io::disk::disk_t::ptr_t before;
        const std::lock_guard<synch::stack_mutex_t> lock(m_partLock);
        if (m_current.get() == &part) {
            before = std::move(m_flushedPart);
            m_flushedPart = m_current;
        }
    });
}

io::stream_size_t CMultiDisk::GetDiskSize() {
    return WithFailover("GetDiskSize", [](io::disk::disk_t& part) { return part.GetDiskSize(); });
}

io::ctk::ctk_tracker_cursor_t::ptr_t CMultiDisk::TryCreateTracker(
    io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    return WithFailover("TryCreateTracker", [&](io::disk::disk_t& part) {
        return part.TryCreateTracker(diskSize, blockSize, spec, context);
    });
}

io::disk::ranges_ptr_t CMultiDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) {
    return WithFailover("TryCreateUnaccountedChangesMatrix",
                        [&](io::disk::disk_t& part) { return part.TryCreateUnaccountedChangesMatrix(spec); });
}

io::disk::disk_reader_ptr_t CMultiDisk::TryCreateReader(uint64_t first, uint64_t second,
                                                        const boost::shared_ptr<void>& context,
                                                        uint64_t third) {
    return WithFailover("TryCreateReader", [&](io::disk::disk_t& part) {
        return part.TryCreateReader(first, second, context, third);
    });
}

void CMultiDisk::Resize(io::stream_size_t newSize) {
    WithFailover("Resize", [&](io::disk::disk_t& part) { part.Resize(newSize); });
}

uint32_t CMultiDisk::GetLogicalSectorSize() {
    return WithFailover("GetLogicalSectorSize",
                        [](io::disk::disk_t& part) { return part.GetLogicalSectorSize(); });
}

std::string CMultiDisk::GetPath4Log() {
    return OnCurrent("GetPath4Log", [](io::disk::disk_t& part) { return part.GetPath4Log(); });
}

void CMultiDisk::OnUpdateFailed(const synch::completion_port_ptr_t& port) {
    OnCurrent("OnUpdateFailed", [&](io::disk::disk_t& part) { part.OnUpdateFailed(port); });
}

bool CMultiDisk::IsManualExpandRequired() {
    return OnCurrent("IsManualExpandRequired",
                     [](io::disk::disk_t& part) { return part.IsManualExpandRequired(); });
}

io::stream_size_t CMultiDisk::TryGetDiskSize() {
    const io::disk::disk_t::ptr_t part = CurrentPart();
    return part ? part->TryGetDiskSize() : io::kUnknownSize;
}

cnt::CBlocksBitMask::ptr_t CMultiDisk::TryCreateDefinedBlockMask(size_t blockSize) {
    const io::disk::disk_t::ptr_t part = CurrentPart();
    return part ? part->TryCreateDefinedBlockMask(blockSize) : nullptr;
}

uint32_t CMultiDisk::GetPreReadBufSize() {
    const io::disk::IAsyncIoDisk::ptr_t face = CurrentFace();
    return face ? face->GetPreReadBufSize() : 0;
}

size_t CMultiDisk::GetPreReadBufSizeFor(size_t requestedSize) {
    const io::disk::IAsyncIoDisk::ptr_t face = CurrentFace();
    return face ? face->GetPreReadBufSizeFor(requestedSize) : 0;
}

uint32_t CMultiDisk::GetPreReadQueueDepth() {
    const io::disk::IAsyncIoDisk::ptr_t face = CurrentFace();
    return face ? face->GetPreReadQueueDepth() : 0;
}

bool CMultiDisk::IsAsyncIoEnabled() {
    const io::disk::IAsyncIoDisk::ptr_t face = CurrentFace();
    return face && face->IsAsyncIoEnabled();
}

void CMultiDisk::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                           const io::disk::IAsyncIoTask::ptr_t& task) {
    // On a copied face, as every forwarded operation: a task told meanwhile may read on through this
    // disk.
    if (const io::disk::IAsyncIoDisk::ptr_t face = CurrentFace(); face && face->IsAsyncIoEnabled()) {
        face->ReadAsync(offset, size, buffer, task);
        return;
    }
    // A failed read is the caller's from the throw alone: the task hears nothing of it, so that the
    // read has one outcome, as a part's own refusal to start one has.
    Read(offset, size, buffer);
    task->Complete();
}

void CMultiDisk::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    Write(offset, holder->GetSize(), holder->GetData());
}

}  // namespace disklib::multi
