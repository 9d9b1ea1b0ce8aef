#include "core/util/not_null.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/util/log_hook.h"

namespace util {
namespace {

struct connection_t {
    int id = 7;
};

TEST(NotNull, HoldsAndRefusesEmpty) {
    const not_null<boost::shared_ptr<connection_t>> held(boost::make_shared<connection_t>());
    EXPECT_EQ(held->id, 7);
    EXPECT_EQ((*held).id, 7);
    const boost::shared_ptr<connection_t>& inner = held;
    EXPECT_EQ(inner.use_count(), 1);

    const error_log_hook_t previous = SetErrorLogHook([](const std::string&) noexcept {});
    try {
        not_null<boost::shared_ptr<connection_t>> empty{boost::shared_ptr<connection_t>()};
        FAIL();
    } catch (const exc::COrselInternalError& e) {
        EXPECT_EQ(e.GetMessageParts().at(0).text,
                  "boost::shared_ptr<util::(anonymous namespace)::connection_t> is null");
    }
    SetErrorLogHook(previous);
    int value = 3;
    const not_null<int*> raw(&value);
    EXPECT_EQ(*raw, 3);
}

}  // namespace
}  // namespace util
