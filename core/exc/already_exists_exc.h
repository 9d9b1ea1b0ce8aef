#pragma once

#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// Something the caller wanted to create exists already; a peer reports it with an "already exists"
// acknowledge. The name is kept for callers that want it apart from the message.
class CAlreadyExistsExc : public exc_base_t {
public:
    explicit CAlreadyExistsExc(const std::string& name);

    ZU_EXC_CLONEABLE(CAlreadyExistsExc)

    const std::string& GetName() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace exc
