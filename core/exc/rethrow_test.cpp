#include "core/exc/rethrow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/exc/exception_info.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/util/thread_id.h"

namespace exc {
namespace {

// A class of a higher layer that keeps its type through Clone and Throw.
class CQueueExc : public runtime_exc_t {
public:
    using runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(CQueueExc)
};

// Runs `inner` and returns the exception that RethrowWithTrace (as `rethrow`) sent up.
template <class Rethrow>
std::exception_ptr Through(const std::function<void()>& inner, Rethrow rethrow) {
    try {
        try {
            inner();
        } catch (const std::exception& e) {
            rethrow(e);
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(Rethrow, KeepsTheObjectAndItsTypeAndAddsTraceLines) {
    const CQueueExc* thrownAddress = nullptr;
    const std::exception_ptr p = Through(
        [&] {
            try {
                try {
                    CQueueExc first("Queue %1 is stopped.", 7);
                    first.SetErrorCode(12);
                    throw first;
                } catch (const CQueueExc& e) {
                    thrownAddress = &e;
                    RethrowWithTrace("CQueue: Failed to pop chunk %1.", 5, e);
                }
            } catch (const std::exception& e) {
                RethrowWithTrace("CQueueFs: Failed to read.", e);
            }
        },
        [](const std::exception& e) { RethrowWithMessage("Reading {} from {} failed.", "a.bson", "q1", e); });
    try {
        std::rethrow_exception(p);
    } catch (const CQueueExc& e) {
        EXPECT_EQ(&e, thrownAddress);
        EXPECT_EQ(e.GetErrorCode(), 12);
        EXPECT_STREQ(e.what(),
                     "Queue 7 is stopped.\n"
                     "--tr:CQueue: Failed to pop chunk 5.\n"
                     "--tr:CQueueFs: Failed to read.\n"
                     "Reading a.bson from q1 failed.");
        EXPECT_EQ(GetUserMessage(e), "Queue 7 is stopped. Reading a.bson from q1 failed.");
        return;
    } catch (...) {
    }
    FAIL() << "the CQueueExc did not come through";
}

TEST(Rethrow, ForeignExceptionsBecomeRuntimeExcWithTheirCode) {
    struct Case {
        std::function<void()> thrower;
        std::string firstPart;
        int32_t code;
    };
    const std::error_code refused = std::make_error_code(std::errc::connection_refused);
    const Case cases[] = {
        {[] { throw std::runtime_error("plain failure"); }, "plain failure", 0},
        {[&] { throw std::system_error(refused, "connect"); }, std::system_error(refused, "connect").what(),
         static_cast<int32_t>(ECONNREFUSED)},
        {[] { throw std::out_of_range("_Map_base::at"); }, "_Map_base::at", 0},
    };
    for (const Case& c : cases) {
        const std::exception_ptr p = Through(c.thrower, [](const std::exception& e) {
            RethrowWithTrace("CDispatcher: Failed to run [%1].", "X", e);
        });
        try {
            std::rethrow_exception(p);
        } catch (const runtime_exc_t& e) {
            EXPECT_EQ(typeid(e), typeid(runtime_exc_t));
            EXPECT_EQ(e.GetErrorCode(), c.code);
            EXPECT_EQ(std::string(e.what()), c.firstPart + "\n--tr:CDispatcher: Failed to run [X].");
            continue;
        } catch (...) {
        }
        ADD_FAILURE() << "no runtime_exc_t for " << c.firstPart;
    }
}

TEST(Rethrow, MessageFormAddsAPlainPart) {
    const std::exception_ptr p =
        Through([] { throw std::logic_error("bad"); },
                [](const std::exception& e) { RethrowWithMessage("Failed to open.", e); });
    try {
        std::rethrow_exception(p);
    } catch (const runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "bad\nFailed to open.");
        ASSERT_EQ(e.GetMessageParts().size(), 2u);
        EXPECT_FALSE(e.GetMessageParts()[1].isTrace);
    }
}

TEST(Rethrow, KeepsErrno) {
    const std::exception_ptr p = Through([] { throw std::runtime_error("x"); },
                                         [](const std::exception& e) {
                                             errno = EAGAIN;
                                             RethrowWithTrace("%1 %2 %3 %4 %5", 1, 2, 3, 4, 5, e);
                                         });
    EXPECT_EQ(errno, EAGAIN);
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "x\n--tr:1 2 3 4 5");
    }
}

TEST(Rethrow, AStoredFailureOutsideItsHandlerIsThrownAsACopyOfItsType) {
    // A failure kept from an earlier call (not the one being handled) still keeps its type.
    const boost::shared_ptr<exc_base_t> stored = ToExcBase(CQueueExc("Queue failed."));
    try {
        try {
            throw std::runtime_error("other");
        } catch (const std::exception&) {
            RethrowWithTrace("Reported later.", *stored);
        }
    } catch (const CQueueExc& e) {
        EXPECT_STREQ(e.what(), "Queue failed.\n--tr:Reported later.");
        return;
    } catch (...) {
    }
    FAIL();
}

TEST(ExceptionInfo, ToExcBaseClonesOursAndWrapsOthers) {
    const CQueueExc ours("mine");
    const auto clone = ToExcBase(ours);
    EXPECT_EQ(typeid(*clone), typeid(CQueueExc));
    EXPECT_NE(clone.get(), &ours);
    const auto wrapped = ToExcBase(std::runtime_error("theirs"));
    EXPECT_EQ(typeid(*wrapped), typeid(runtime_exc_t));
    EXPECT_STREQ(wrapped->what(), "theirs");
}

TEST(ExceptionInfo, ThrowingThreadId) {
    boost::shared_ptr<exc_base_t> made;
    uint64_t otherId = 0;
    std::thread([&] {
        otherId = util::GetCurrentThreadId();
        made = ToExcBase(runtime_exc_t("x"));
    }).join();
    EXPECT_EQ(GetThrowingThreadId(*made), otherId);
    EXPECT_EQ(GetThrowingThreadId(std::runtime_error("x")), 0u);
}

TEST(ExceptionInfo, UserMessage) {
    const struct {
        const char* what;
        const char* user;
    } cases[] = {
        {"Disk is full", "Disk is full."},
        {"Disk is full.\n--tr:CWriter: Failed.\n  Backup stopped  ", "Disk is full. Backup stopped."},
        {"a\r\n\r\nb.\r\n--tr:x", "a. b."},
        {"--tr:only trace", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetUserMessage(std::runtime_error(c.what)), c.user) << c.what;
}

}  // namespace
}  // namespace exc
