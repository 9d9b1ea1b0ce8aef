#pragma once

// Connection arguments as the host sends them, from a plain key/value table: the password keys
// typed as passwords, the port as a number, the TLS switches as booleans, the rest as text.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "cmdargs/command_args.h"

namespace mongo::testing {

using arg_map_t = std::map<std::string, std::string>;

inline boost::shared_ptr<pqx::CPQXCommandArgs> MakeArgs(const arg_map_t& values) {
    auto args = boost::make_shared<pqx::CPQXCommandArgs>();
    for (const auto& [key, value] : values) {
        if (key == "password" || key == "x509ClientCertPass")
            args->SetPassword(key, value);
        else if (key == "port")
            args->SetUInt32(key, static_cast<uint32_t>(std::stoul(value)));
        else if (key.rfind("tls", 0) == 0 && key != "tlsCAStr")
            args->SetBoolean(key, value == "true");
        else
            args->SetString(key, value);
    }
    return args;
}

}  // namespace mongo::testing
