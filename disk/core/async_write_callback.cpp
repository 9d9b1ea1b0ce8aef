#include "disk/core/async_write_callback.h"

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"

namespace disklib::async {

CAsyncWriteCallback::CAsyncWriteCallback(const buffers::CAnyBufferHolder::ptr_t& buffer,
                                         const boost::shared_ptr<std::atomic<bool>>& anyFinished)
    : m_done(boost::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_buffer(buffer),
      m_anyFinished(anyFinished) {}

void CAsyncWriteCallback::Complete() {
    m_done->Set();
    m_anyFinished->store(true);
}

void CAsyncWriteCallback::Failed(const std::exception& e) {
    m_failure = exc::ToExcBase(e);
    m_done->Set();
    m_anyFinished->store(true);
}

bool CAsyncWriteCallback::IsDone() const {
    return m_done->IsSet();
}

bool CAsyncWriteCallback::HasFailed() const {
    return IsDone() && m_failure;
}

boost::shared_ptr<exc::exc_base_t> CAsyncWriteCallback::GetExc() const {
    if (!HasFailed())
        throw exc::runtime_exc_t("CAsyncWriteCallback::GetExc trying to get exception without exception");
    return m_failure;
}

void CAsyncWriteCallback::Reset(const buffers::CAnyBufferHolder::ptr_t& buffer) {
    m_done->Reset();
    m_failure.reset();
    m_buffer = buffer;
}

}  // namespace disklib::async
