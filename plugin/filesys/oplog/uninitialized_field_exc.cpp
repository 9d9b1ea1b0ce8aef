/*
 * Keeps the stored field path and the exception's text in step by building the text from the path
 * plus one fixed suffix.
 */
#include "plugin/filesys/oplog/uninitialized_field_exc.h"

namespace mongo {
namespace {

constexpr std::string_view kUninitializedSuffix = " argument is not initialized";

}  // namespace

// The base is initialised before the member, so the text is built before the path is moved from.
CUninitializedFieldExc::CUninitializedFieldExc(std::string field)
    : exc::runtime_exc_t(field + std::string(kUninitializedSuffix)), m_field(std::move(field)) {}

void CUninitializedFieldExc::AddOuterField(std::string_view outer) {
    m_field.insert(0, outer);
    TransformMessages([this](const std::string&) { return m_field + std::string(kUninitializedSuffix); });
}

}  // namespace mongo
