#include "disk/emulation/aggregate_device.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/read_aggregator.h"
#include "disk/emulation/first_outcome_task.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/agent/agent_options.h"

namespace disklib::emulation {

CAggregateDevice::CAggregateDevice(uint64_t size, uint32_t logicalSectorSize, bool asyncIoEnabled)
    : m_size(size), m_logicalSectorSize(logicalSectorSize), m_asyncIoEnabled(asyncIoEnabled) {}

void CAggregateDevice::AttachDevice(const IDevice::ptr_t& device, uint64_t offset) {
    uint64_t deviceSize = 0;
    try {
        logging::trace_t trace(logging::dsk_section,
                               FormatMessage("Attaching device to an aggregate at offset [%1].", offset));
        deviceSize = device->GetSize();
        if (deviceSize > m_size || offset > m_size - deviceSize)
            throw exc::runtime_exc_t("Device size exceeds aggregated device boundary.");
        if (deviceSize != 0) {
            for (const auto& [start, attached] : m_devices) {
                const uint64_t attachedSize = attached->GetSize();
                if (start < offset + deviceSize && offset < start + attachedSize)
                    throw exc::runtime_exc_t("Device overlap occurred.");
            }
            m_devices[offset] = device;
        }
        trace.Leave();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to attach sub device to an aggregated device. Start offset: [%1]. Device size: [%2]. "
            "Emulated device size: [%3].",
            offset, deviceSize, m_size, e);
    }
}

void CAggregateDevice::ReadCore(void* buffer, uint64_t offset, uint64_t size,
                                async::CReadAggregator* aggregator) {
    if (size > m_size || offset > m_size - size)
        throw exc::runtime_exc_t("Attempted to read data beyond device boundary.");
    char* destination = static_cast<char*>(buffer);
    uint64_t position = offset;
    uint64_t rest = size;
    // The device that starts at or before the position may still cover it.
    auto device = m_devices.upper_bound(position);
    if (device != m_devices.begin()) --device;
    for (; rest > 0 && device != m_devices.end(); ++device) {
        const uint64_t start = device->first;
        const uint64_t end = start + device->second->GetSize();
        if (end <= position) continue;
        if (start > position) {
            const uint64_t gap = std::min(start - position, rest);
            std::memset(destination, 0, gap);
            destination += gap;
            position += gap;
            rest -= gap;
            if (rest == 0) break;
        }
        const uint64_t n = std::min(end - position, rest);
        auto* asyncFace = dynamic_cast<io::disk::IAsyncIoDisk*>(device->second.get());
        if (aggregator != nullptr && m_asyncIoEnabled && asyncFace != nullptr &&
            asyncFace->IsAsyncIoEnabled())
            asyncFace->ReadAsync(position - start, n, destination, aggregator->CreateSubTask());
        else
            device->second->Read(destination, position - start, n);
        destination += n;
        position += n;
        rest -= n;
    }
    if (rest > 0) std::memset(destination, 0, rest);
}

void CAggregateDevice::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        ReadCore(buffer, offset, size, nullptr);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read from aggregated device. Requested offset: [%1]. Data size: [%2].", offset, size,
            e);
    }
}

void CAggregateDevice::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                                 const io::disk::IAsyncIoTask::ptr_t& task) {
    const auto once = boost::make_shared<CFirstOutcomeTask>(task);
    boost::shared_ptr<async::CReadAggregator> aggregator;
    try {
        try {
            aggregator = boost::make_shared<async::CReadAggregator>(once);
            ReadCore(buffer, offset, size, aggregator.get());
            aggregator->Finalize();
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to read from aggregated device. Requested offset: [%1]. Data size: [%2].", offset,
                size, e);
        }
    } catch (const std::exception& e) {
        FailAbandonedRead(*once, aggregator, e);
    }
}

void CAggregateDevice::ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                                 const io::disk::IAsyncIoTask::ptr_t& task) {
    ReadAsync(offset, size, buffer, task);
}

void CAggregateDevice::Write(const void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        if (size > m_size || offset > m_size - size)
            throw exc::runtime_exc_t("Attempted to write data beyond device boundary.");
        const char* source = static_cast<const char*>(buffer);
        uint64_t position = offset;
        uint64_t rest = size;
        auto device = m_devices.upper_bound(position);
        if (device != m_devices.begin()) --device;
        while (rest > 0) {
            while (device != m_devices.end() && device->first + device->second->GetSize() <= position)
                ++device;
            if (device == m_devices.end() || device->first > position)
                throw exc::runtime_exc_t("Unable to write data into void.");
            const uint64_t start = device->first;
            const uint64_t n = std::min(start + device->second->GetSize() - position, rest);
            device->second->Write(source, position - start, n);
            source += n;
            position += n;
            rest -= n;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write into aggregated device. Requested offset: [%1]. Data size: [%2].", offset, size,
            e);
    }
}

void CAggregateDevice::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    Write(holder->GetData(), offset, holder->GetSize());
}

uint32_t CAggregateDevice::GetPreReadBufSize() {
    return CAgentOptions::Instance().GetDevicePreReadBufSize();
}

size_t CAggregateDevice::GetPreReadBufSizeFor(size_t) {
    return GetPreReadBufSize();
}

uint32_t CAggregateDevice::GetPreReadQueueDepth() {
    return CAgentOptions::Instance().GetDevicePreReadQueueDepth();
}

void CAggregateDevice::Flush() {
    for (const auto& [start, device] : m_devices) {
        auto* asyncFace = dynamic_cast<io::disk::IAsyncIoDisk*>(device.get());
        if (asyncFace != nullptr && asyncFace->IsAsyncIoEnabled()) asyncFace->Flush();
    }
}

}  // namespace disklib::emulation
