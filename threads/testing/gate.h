#pragma once

// A gate for tests (header only; not part of the library).

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "threads/events/manual_reset_event.h"

namespace threads_testing {

// Code on another thread waits at the gate until the test opens it. Copies share one gate, so a
// lambda may capture it by value and outlive the test's copy.
struct CGate {
    boost::shared_ptr<posix::posix_manual_reset_event_t> open =
        boost::make_shared<posix::posix_manual_reset_event_t>(false);
    void Pass() const { open->Wait(-1); }
    void Open() const { open->Set(); }
};

}  // namespace threads_testing
