#pragma once

#include <exception>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "plugin/include/zu_plugin_api.h"

namespace zuplugin {

// The two families of texts the exports use.
struct export_texts_t {
    const char* nullSuffix;       // after "<export>: <argument>" for a null argument
    const char* failedSeparator;  // between the export's name and an exception's text, host log only
};
// Life cycle, texts and ZuDispatch.
inline constexpr export_texts_t kPluginExportTexts{" argument is null", " failed: "};
// The file-system and file-enumeration exports.
inline constexpr export_texts_t kFsExportTexts{" argument is not initialized", " failed "};

// One pointer argument that must not be null, with its name in the texts.
struct export_arg_t {
    template <class P>
    export_arg_t(const P& pointer, const char* argName) : isNull(pointer == nullptr), name(argName) {}
    bool isNull;
    const char* name;
};

// The convention every export follows:
//  1. a null ppErrInfo is only logged ("<export>: ppErrInfo argument is null", level 0);
//  2. the first null argument becomes a record with code -1 and "<export>: <argument><suffix>",
//     the same text logged at level 0;
//  3. the body runs inside a handler of std::exception: the record holds what(), the host log
//     "<export><separator>" and what() at level 0, and the export returns its failure value;
//  4. on success the record pointer is left as it was.
// Made on the host's calling thread for one call of one export.
class export_call_t {
public:
    export_call_t(const char* exportName, ZuErrInfo** ppErrInfo,
                  const export_texts_t& texts = kPluginExportTexts)
        : m_name(exportName), m_ppErrInfo(ppErrInfo), m_texts(texts) {}

    // Steps 1 and 2: true when ppErrInfo and every argument are set; otherwise reports and
    // returns false, and the export returns its failure value.
    bool CheckArgs(std::initializer_list<export_arg_t> args = {}) noexcept;

    // Reports a failure with the text: a record through ppErrInfo and the same text at level 0.
    void Fail(std::string_view text) noexcept;
    // Reports a failure through the record alone, for the few answers the host expects often
    // enough that they stay out of its log.
    void FailWithoutLog(std::string_view text) noexcept { StoreRecord(text); }

    // Step 3 for a body with a result.
    template <class Body, class R = std::invoke_result_t<Body&>>
    requires(!std::is_void_v<R>) R Run(Body&& body, R failureValue) {
        try {
            return body();
        } catch (const std::exception& e) {
            OnException(e);
            return failureValue;
        }
    }

    // Step 3 for a body without one.
    template <class Body>
    requires std::is_void_v<std::invoke_result_t<Body&>>
    void Run(Body&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            OnException(e);
        }
    }

    const char* GetName() const { return m_name; }

private:
    void OnException(const std::exception& e) noexcept;
    void StoreRecord(std::string_view text) noexcept;

    const char* m_name;
    ZuErrInfo** m_ppErrInfo;
    const export_texts_t& m_texts;
};

}  // namespace zuplugin
