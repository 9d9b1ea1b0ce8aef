#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "threads/config/lin_etcconfig.h"

namespace lin {

// One typed option of a loaded configuration ("registry option"). True when the key exists: out
// then holds its value. False, with out untouched, when the configuration is empty, the key is
// missing, or the value cannot be converted (only an unsigned 64-bit value can fail; the failure
// is logged as the error "Unable to retrieve registry option '<name>'" with its reason). Other
// types always convert: a text that is no number reads as 0, larger numbers are clamped or cut
// as lin_etcconfig_t's getters say. An unsigned 32-bit option keeps the bits of the signed
// reading, so "-1" gives 4294967295. Never throws for a conversion.
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        bool& out);
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        int16_t& out);
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        int32_t& out);
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        uint32_t& out);
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        uint64_t& out);
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        std::string& out);  // the value in UTF-8
bool ReadRegistryOption(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                        std::wstring& out);

// The same without the empty check and without catching: the caller guarantees a loaded
// configuration and receives the getters' failures.
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 bool& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 int16_t& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 int32_t& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 uint32_t& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 uint64_t& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 std::string& out);
bool ReadRegistryOptionUnchecked(const boost::shared_ptr<lin_etcconfig_t>& config, const std::wstring& name,
                                 std::wstring& out);

}  // namespace lin
