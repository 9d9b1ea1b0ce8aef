/*
 * Keeps the disk library's process-wide state behind short locked methods: a call takes one
 * registry's lock, copies or changes an entry, lets go, and only then calls out or logs a result.
 * Calls to the provider and the sinks go through shared pointers fetched first, which keep the
 * target alive if another thread replaces it. InitVddk has to come before the first GetVddkApi for
 * its version to count, and after Deinitialize the interface cannot be had again. Tracker blobs
 * are owned here until removed, whereas shared objects live only as long as somebody else holds
 * them.
 */
#include "disk/core/disklib_context.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/ctk/ctk_info_blob.h"
#include "io/devices/mem_dev.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/synch/timing.h"

namespace disklib {
namespace {

using ctk_blob_dev_t = io::mem_dev_tt<cnt::byte_array_t>;

// One round of WaitAllDisksClosed is one such pause, so its timeout is in seconds only while this
// stays 1000.
constexpr int32_t kDiskCloseCheckMs = 1000;

}  // namespace

boost::shared_ptr<CDiskLibContext> CDiskLibContext::Instance() {
    // Made once (thread-safe static initialisation) and released by the exit handlers.
    static const boost::shared_ptr<CDiskLibContext> instance = boost::make_shared<CDiskLibContext>();
    // The static holds just one reference: a copy kept elsewhere puts off the destructor, and with
    // it Deinitialize, until that copy goes too.
    return instance;
}

CDiskLibContext::CDiskLibContext() : m_operations(boost::make_shared<CAggregatedDiskLibOperations>()) {}

CDiskLibContext::~CDiskLibContext() {
    try {
        // Made outside the inner try so that it still exists in the inner handler, which marks it
        // as failed.
        logging::trace_t trace(logging::dsk_section, "Deinitializing Disk lib");
        try {
            Deinitialize();
            trace.Ok();
        } catch (const std::exception& e) {
            // Only a std::exception is logged; anything else goes on to the outer handler and ends
            // there.
            trace.Fail();
            logging::dsk_section.Error("Failed to destruct CDiskLibContext", e);
        }
    } catch (...) {
        // Nothing leaves a destructor, not even a failing log line.
    }
}

void CDiskLibContext::InitVddk(uint32_t major, uint32_t minor, bool useVmcConfig, bool fipsMode) {
    {
        // The flags are only stored here; they are used when GetVddkApi has the interface created.
        std::lock_guard<synch::stack_mutex_t> lock(m_operationsLock);
        m_useVmcConfig = useVmcConfig;
        m_fipsMode = fipsMode;
    }
    m_vddk.SetVersion(major, minor);
}

vddk::api::vddk_api_ptr_t CDiskLibContext::GetVddkApi() {
    bool vmc = false;
    bool fips = false;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_operationsLock);
        vmc = m_useVmcConfig;
        fips = m_fipsMode;
    }
    // Creating the interface runs outside code, so the flags are copied as a pair first and the
    // lock is already free.
    return m_vddk.GetApi(vmc, fips);
}

void CDiskLibContext::SetVddkOperations(const IVddkOperations::ptr_t& provider) {
    IVddkOperations::ptr_t previous = provider;  // the one replaced goes outside the lock
    std::lock_guard<synch::stack_mutex_t> lock(m_operationsLock);
    // previous is declared before the guard and so destroyed after the unlock: a provider's
    // destructor may call back into this context without meeting a held lock. A null provider
    // clears the registration.
    m_vddkOperations.swap(previous);
}

IVddkOperations::ptr_t CDiskLibContext::TryGetVddkOperations() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_operationsLock);
    return m_vddkOperations;
}

IVddkOperations::ptr_t CDiskLibContext::GetVddkOperations() const {
    IVddkOperations::ptr_t provider = TryGetVddkOperations();
    if (!provider) throw exc::runtime_exc_t("DiskLib VDDK operations not available");
    return provider;
}

// The temporary pointer lasts to the end of the statement, so the provider outlives its own call
// even if SetVddkOperations replaces it meanwhile.
void CDiskLibContext::InvokeVddkOperationA(uint64_t value, bool first, bool second) {
    GetVddkOperations()->OperationA(value, first, second);
}

void CDiskLibContext::InvokeVddkOperationB(uint64_t value) {
    GetVddkOperations()->OperationB(value);
}

void CDiskLibContext::InvokeVddkOperationC() {
    // Fetched once, then tested and called through the same pointer; a second fetch could find the
    // provider gone.
    if (const IVddkOperations::ptr_t provider = TryGetVddkOperations()) provider->OperationC();
}

void CDiskLibContext::InvokeVddkOperationD(const std::string& text, const boost::shared_ptr<void>& object) {
    GetVddkOperations()->OperationD(text, object);
}

void CDiskLibContext::InvokeVddkOperationE() {
    if (const IVddkOperations::ptr_t provider = TryGetVddkOperations()) provider->OperationE();
}

void CDiskLibContext::Deinitialize() {
    // If E throws, neither C nor Destroy runs. The destructor comes here again after an explicit
    // call, so a provider that is still set gets E and C a second time.
    InvokeVddkOperationE();
    InvokeVddkOperationC();
    m_vddk.Destroy();
}

void CDiskLibContext::AddOperations(const IDiskLibOperations::ptr_t& sink) {
    GetOperations()->Add(sink);
}

void CDiskLibContext::RemoveOperations(const IDiskLibOperations::ptr_t& sink) {
    GetOperations()->Remove(sink);
}

boost::shared_ptr<CAggregatedDiskLibOperations> CDiskLibContext::GetOperations() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_operationsLock);
    return m_operations;
}

boost::shared_ptr<CAggregatedDiskLibOperations> CDiskLibContext::GetExtendedOperations() const {
    boost::shared_ptr<CAggregatedDiskLibOperations> operations = GetOperations();
    if (!operations) throw exc::runtime_exc_t("Extended DiskLib operations not available");
    return operations;
}

void CDiskLibContext::RegisterDiskConnection(const std::string& name) {
    logging::trace_t trace(logging::dsk_section, FormatMessage("Registering disk connection: [%1]", name));
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_connectionsLock);
        // A set, not a count: registering "disk A" twice leaves one entry, and the first
        // unregistration removes it.
        m_connections.insert(name);
    }
    trace.Ok();
}

void CDiskLibContext::UnregisterDiskConnection(const std::string& name) {
    logging::trace_t trace(logging::dsk_section, FormatMessage("Unregistering disk connection: [%1]", name));
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_connectionsLock);
        m_connections.erase(name);
    }
    trace.Ok();
}

bool CDiskLibContext::WaitAllDisksClosed(int seconds) {
    logging::trace_t trace(logging::dsk_section,
                           FormatMessage("Waiting for all VDDK disks to close. Timeout: %1", seconds));
    const auto allClosed = [this] {
        // Held for one look only, so that UnregisterDiskConnection can get in while the wait
        // sleeps.
        std::lock_guard<synch::stack_mutex_t> lock(m_connectionsLock);
        return m_connections.empty();
    };
    // Looks first and sleeps after. With seconds = 2 and a disk that stays open it looks at about
    // 0 s and 1 s, sleeps after each, and the check below the loop looks at about 2 s.
    for (int round = 0; round < seconds; ++round) {
        if (allClosed()) {
            trace.Leave();
            return true;
        }
        synch::Sleep(kDiskCloseCheckMs);
    }
    // A connection closed during the last wait counts too.
    if (seconds > 0 && allClosed()) {
        trace.Leave();
        return true;
    }
    logging::dsk_section.Warning("CDiskLibContext::WaitAllDisksClosed() timeout occured. ");
    trace.Fail();
    return false;
}

void CDiskLibContext::StoreCtkTrackerBlob(const std::string& key, const blob_ptr_t& blob) {
    {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_blobsLock);
        // Test and insert share one hold of the lock, so of two threads storing the same key just
        // one succeeds. The map keeps the caller's pointer, not a copy of the bytes, so a later
        // change to them shows to readers.
        if (m_trackerBlobs.count(key) != 0)
            throw exc::runtime_exc_t("CTK tracker blob [%1] already exists.", key);
        m_trackerBlobs.emplace(key, blob);
    }
    logging::dsk_section.Message(FormatMessage("CTK tracker blob [%1] was stored in disklib context.", key));
}

void CDiskLibContext::StoreCtkTracker(const io::ctk::ctk_tracker_cursor_t::ptr_t& cursor,
                                      const std::string& key) {
    const auto device = boost::make_shared<ctk_blob_dev_t>();
    // The walk runs with no lock held and before the key is tested: a key in use throws only after
    // the cursor has been used up.
    io::ctk::CCtkInfoBlobSerializer(cursor).Serialize(device);
    StoreCtkTrackerBlob(key, device->GetBuffer());
}

CDiskLibContext::blob_ptr_t CDiskLibContext::GetCtkTrackerBlob(const std::string& key) const {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_blobsLock);
    const auto it = m_trackerBlobs.find(key);
    if (it == m_trackerBlobs.end()) throw exc::runtime_exc_t("CTK tracker blob was not found.");
    // The caller shares ownership, so the bytes outlive a RemoveCtkTrackerBlob made in the
    // meantime.
    return it->second;
}

io::ctk::ctk_tracker_cursor_t::ptr_t CDiskLibContext::GetCtkTracker(const std::string& key) const {
    // A device of its own over the shared bytes: replaying never moves another reader's position.
    return io::ctk::CCtkInfoBlobSerializer::Deserialize(
        boost::make_shared<ctk_blob_dev_t>(GetCtkTrackerBlob(key)));
}

void CDiskLibContext::RemoveCtkTrackerBlob(const std::string& key) {
    bool removed = false;
    {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_blobsLock);
        // An unknown key erases nothing, which is no error and leaves no log line.
        removed = m_trackerBlobs.erase(key) != 0;
    }
    if (removed)
        logging::dsk_section.Message(
            FormatMessage("CTK tracker blob [%1] was removed from disklib context.", key));
}

void CDiskLibContext::SetSharedObject(const std::string& name, const boost::shared_ptr<void>& object) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_sharedLock);
    // Replaces an earlier entry, unlike StoreCtkTrackerBlob, which refuses one. The caller has to
    // keep the object alive for it to be found later.
    m_sharedObjects[name] = object;
}

boost::shared_ptr<void> CDiskLibContext::FindSharedObject(const std::string& name) const {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_sharedLock);
    const auto it = m_sharedObjects.find(name);
    // lock() tests and takes ownership in one step, so an object that was found cannot vanish
    // before the caller uses it.
    return it == m_sharedObjects.end() ? boost::shared_ptr<void>() : it->second.lock();
}

void CDiskLibContext::RemoveSharedObject(const std::string& name) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_sharedLock);
    m_sharedObjects.erase(name);
}

}  // namespace disklib
