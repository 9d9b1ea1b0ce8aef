#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "core/exc/remote_exc.h"
#include "core/exc/time_is_out_exc.h"

namespace exc {
namespace {

TEST(RemoteExc, CodeKeptThroughCloneAndThrow) {
    const CRemoteExc plain("Peer refused.");
    EXPECT_STREQ(plain.what(), "Peer refused.");
    EXPECT_EQ(plain.GetCode(), 0);

    const CRemoteExc coded("Peer failed.", -4);
    const auto clone = coded.Clone();
    ASSERT_NE(dynamic_cast<const CRemoteExc*>(clone.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const CRemoteExc&>(*clone).GetCode(), -4);

    // A stored remote failure rethrown later is still told apart by its class.
    try {
        clone->Throw();
    } catch (const CRemoteExc& e) {
        EXPECT_EQ(e.GetCode(), -4);
        EXPECT_STREQ(e.what(), "Peer failed.");
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "the rethrown remote failure lost its class";
}

TEST(TimeIsOutExc, Texts) {
    using namespace std::chrono;
    struct Case {
        CTimeIsOutExc e;
        const char* what;
    };
    const Case cases[] = {
        {CTimeIsOutExc(std::string("Child process wait timeout.")), "Child process wait timeout."},
        {CTimeIsOutExc(milliseconds(1500)), "Timeout is exceeded. Duration: 00:00:01.500"},
        {CTimeIsOutExc(nanoseconds(3500000000)), "Timeout is exceeded. Duration: 00:00:03.500"},
        {CTimeIsOutExc(nanoseconds(hours(30))), "Timeout is exceeded. Duration: 1d 06:00:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.e.what(), c.what);
}

TEST(TimeIsOutExc, KeepsErrnoAndType) {
    errno = EAGAIN;
    const CTimeIsOutExc e(std::chrono::milliseconds(5));
    EXPECT_EQ(errno, EAGAIN);
    try {
        e.Clone()->Throw();
    } catch (const CTimeIsOutExc& caught) {
        EXPECT_STREQ(caught.what(), e.what());
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "the rethrown time-out lost its class";
}

}  // namespace
}  // namespace exc
