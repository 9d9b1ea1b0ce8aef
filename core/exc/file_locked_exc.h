#pragma once

#include <string>

#include "core/exc/runtime_exc.h"

namespace exc {

// A file that another holder keeps locked: "File [<path>] is locked.". The layer that finds the
// lock may pass a description of the lock holders; it becomes a further message part.
class file_locked_exc_t : public runtime_exc_t {
public:
    explicit file_locked_exc_t(const std::string& path, const std::string& lockHolders = std::string());

    ZU_EXC_CLONEABLE(file_locked_exc_t)

    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace exc
