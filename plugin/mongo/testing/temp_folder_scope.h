#pragma once

#include <string>

#include "plugin/mongo/plugin_config.h"

namespace mongo::testing {

// Points the plug-in's temporary folder at a test's own folder while it lives.
class temp_folder_scope_t {
public:
    explicit temp_folder_scope_t(const std::string& folder) : m_previous(GetDefaultTempDir()) {
        SetDefaultTempDir(folder);
    }
    ~temp_folder_scope_t() { SetDefaultTempDir(m_previous); }
    temp_folder_scope_t(const temp_folder_scope_t&) = delete;
    temp_folder_scope_t& operator=(const temp_folder_scope_t&) = delete;

private:
    std::string m_previous;
};

}  // namespace mongo::testing
