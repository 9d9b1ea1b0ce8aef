#pragma once

// The outcome of an action as one number, so tables of cases can hold library failures and
// successes alike: the code of a storeonce_exc_t, 1 for any other exception, 2 for none.

#include <cstdint>
#include <exception>
#include <functional>

#include "appliances/storeonce/store_once_exc.h"

namespace storeoncetest {

constexpr int64_t kOtherFailure = 1;
constexpr int64_t kNoFailure = 2;

inline int64_t FailureCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const storeonce::storeonce_exc_t& e) {
        return e.GetErrorCode();
    } catch (const std::exception&) {
        return kOtherFailure;
    }
    return kNoFailure;
}

}  // namespace storeoncetest
