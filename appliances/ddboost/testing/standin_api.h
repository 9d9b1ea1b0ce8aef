#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "core/text/encoding.h"
#include "tests/stand_in/ddboost/standin_client.h"

namespace ddboost::testing {

// The stand-in library (reset), an entry-point table over it, and error descriptions taken from
// it for as long as the object lives. One per test, made and dropped on the test's thread.
class standin_api_t {
public:
    standin_api_t()
        : api(boost::make_shared<CDDBoostDllApi>(
              boost::make_shared<CDDBoostDllLoader>(Utf8ToWide(ddpsi::StandInDir())))) {
        SetErrorDescriptionSource([held = api] { return held; });
    }
    ~standin_api_t() { SetErrorDescriptionSource(nullptr); }
    standin_api_t(const standin_api_t&) = delete;
    standin_api_t& operator=(const standin_api_t&) = delete;

    ddpsi::client_t standIn;
    boost::shared_ptr<CDDBoostDllApi> api;
};

}  // namespace ddboost::testing
