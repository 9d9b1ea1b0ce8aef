#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>

#include "remoting/protocol.h"
#include "remoting/stub.h"

namespace remoting {

using stubs_t = std::map<uint64_t, boost::shared_ptr<IStub>>;

// Serves one connection until the caller closes the protocol: writes announcedId as the object id
// prelude, then for each invocation reads the id of the object it is for, lets that object's stub
// dispatch it and ends it with an end packet, or with an exception packet carrying the failure
// (an id without a stub fails with "Unknown remote object [<id>]."). Returns when the caller closed
// the protocol; a broken transport is thrown (when it broke mid-call, with the trace "Failed to
// report the failure to the peer: <why>"). Runs on the calling thread.
void ServeProtocol(CProtocol& protocol, uint64_t announcedId, const stubs_t& stubs);

}  // namespace remoting
