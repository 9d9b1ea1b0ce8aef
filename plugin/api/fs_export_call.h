#pragma once

// What the file-system exports share beyond the convention of every export.

#include <optional>
#include <string>
#include <type_traits>

#include "plugin/api/export_call.h"
#include "plugin/filesys/oplog/uninitialized_field_exc.h"

namespace zuplugin {

// Converts a record the host passed in as `argName`. A field of it left null while its length is
// not zero is refused the way a null argument is: a record and a level-0 log line
// "<export>: <argName>-><field> argument is not initialized", and nullopt. Other failures are the
// caller's handler's.
template <class Convert>
auto ConvertHostRecord(export_call_t& call, const char* argName, Convert&& convert)
    -> std::optional<std::invoke_result_t<Convert&>> {
    try {
        return convert();
    } catch (const mongo::CUninitializedFieldExc& e) {
        const std::string& field = e.GetField();
        const char* separator = !field.empty() && field.front() == '[' ? "" : "->";
        call.Fail(std::string(call.GetName()) + ": " + argName + separator + field +
                  kFsExportTexts.nullSuffix);
        return std::nullopt;
    }
}

// The body of an export the plug-in does not support: after the argument checks (ppErrInfo is
// checked like everywhere else) a record and a level-0 log line "<export>: not implemented".
void FailNotImplemented(const char* exportName, ZuErrInfo** ppErrInfo) noexcept;

}  // namespace zuplugin
