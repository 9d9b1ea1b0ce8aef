#pragma once

#include <string>

#include "core/exc/exc_base.h"

namespace exc {

// Something the caller wanted to create exists already: file creators throw it, and a peer reports
// it with an "already exists" acknowledge. The path is kept for callers that want it apart from the
// message; clones keep it too.
class CAlreadyExistsExc : public exc_base_t {
public:
    explicit CAlreadyExistsExc(const std::string& path);

    ZU_EXC_CLONEABLE(CAlreadyExistsExc)

    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace exc
