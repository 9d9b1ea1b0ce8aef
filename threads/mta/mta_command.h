#pragma once

#include <string>

namespace synch {

// A unit of work that a command apartment runs on its one worker thread. Implemented by the users'
// command classes; the apartment holds them through boost::shared_ptr.
class IMtaCommand {
public:
    virtual ~IMtaCommand() = default;
    // Does the work on the apartment's thread; a failure is an exception, which reaches the submitter
    // with its own type.
    virtual void Execute() = 0;
    // The text that names the command in messages.
    virtual std::string GetName() = 0;
};

}  // namespace synch
