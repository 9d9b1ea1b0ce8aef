/*
 * Gives each option type the same pair of readers over a loaded configuration. The Get overloads
 * choose the getter by the type of the output; ReadChecked adds the test for an empty pointer and
 * turns an exception into a logged error and false. The unchecked readers call Get directly, so
 * both forms convert alike and differ only in how they fail.
 */
#include "threads/config/registry_option.h"

#include "core/text/encoding.h"
#include "logging/log_section.h"

namespace lin {
namespace {

bool Get(const lin_etcconfig_t& config, const std::wstring& name, bool& out) {
    return config.GetBool(name, out);
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, int16_t& out) {
    return config.GetInt16(name, out);
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, int32_t& out) {
    return config.GetInt32(name, out);
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, uint32_t& out) {
    int32_t bits = 0;
    if (!config.GetInt32(name, bits)) return false;
    // Only the type changes, not the bits: "-1" is -1 in bits and 4294967295 here.
    out = static_cast<uint32_t>(bits);
    return true;
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, uint64_t& out) {
    return config.GetUInt64(name, out);
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, std::wstring& out) {
    return config.GetString(name, out);
}
bool Get(const lin_etcconfig_t& config, const std::wstring& name, std::string& out) {
    std::wstring value;
    // Read into a local first, so a missing key leaves out untouched.
    if (!config.GetString(name, value)) return false;
    out = WideToUtf8(value);
    return true;
}

template <class T>
bool ReadChecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name, T& out) {
    // Nothing is logged here, as an empty configuration is the normal result of a missing file.
    if (!config) return false;
    try {
        return Get(*config, name, out);
    } catch (const std::exception& e) {
        logging::default_section.ErrorFmt("Unable to retrieve registry option '%1'", name, e);
        return false;
    }
}

}  // namespace

#define ZU_REGISTRY_OPTION_TYPE(Type)                                                                   \
    bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name, \
                            Type& out) {                                                                \
        return ReadChecked(config, name, out);                                                          \
    }                                                                                                   \
    bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config,                  \
                                     const std::wstring& name, Type& out) {                             \
        return Get(*config, name, out);                                                                 \
    }

// A further type needs a Get overload above, a line here and both declarations in the header.
ZU_REGISTRY_OPTION_TYPE(bool)
ZU_REGISTRY_OPTION_TYPE(int16_t)
ZU_REGISTRY_OPTION_TYPE(int32_t)
ZU_REGISTRY_OPTION_TYPE(uint32_t)
ZU_REGISTRY_OPTION_TYPE(uint64_t)
ZU_REGISTRY_OPTION_TYPE(std::string)
ZU_REGISTRY_OPTION_TYPE(std::wstring)

#undef ZU_REGISTRY_OPTION_TYPE

}  // namespace lin
