#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace storeonce {

using tags_t = std::vector<std::string>;

// The tag list as the Catalyst library takes it: the tags joined by single blanks, as a 32-bit
// length and at most 511 bytes of text, always followed by a zero byte.
struct OSCMN_sTagListType {
    uint32_t length;
    char text[512];
};
static_assert(sizeof(OSCMN_sTagListType) == 516);
static_assert(offsetof(OSCMN_sTagListType, text) == 4);

constexpr std::size_t kTagTextLimit = 512;

// A text of 512 bytes or more fails with exc::COrselInternalError "Tags string length is
// exceeds the limit. Length: [<n>], Limit: [512]".
boost::shared_ptr<OSCMN_sTagListType> MakeTagList(const std::string& text);
boost::shared_ptr<OSCMN_sTagListType> MakeTagList(const tags_t& tags);

// Cut at every blank; adjacent blanks and blanks at either end give empty tags.
tags_t ParseTagList(const std::string& text);
// The tags joined by blanks: the form the appliance stores.
std::string JoinTags(const tags_t& tags);
// The tags joined by ";", for log and exception texts.
std::string TagsToText(const tags_t& tags);

// The immutability pair: "Immutable" followed by the period tag (a decimal number). A list whose
// last tag is "Immutable" fails with exc::COrselInternalError.
std::string GetImmutableTag();
boost::optional<std::size_t> FindImmutablePeriodTag(const tags_t& tags);
boost::optional<uint64_t> GetImmutablePeriod(const tags_t& tags);
// The period only grows: true when the list changed (the tag raised, or the pair appended).
bool SetImmutablePeriod(tags_t& tags, uint64_t value);

// File types of object keys: the lower-cased text after the last "." of the whole key.
bool IsNasFileType(const std::wstring& fileType);
std::string GetNasSuffix(const std::wstring& objectKey);  // "NAS" or ""
std::string GetBackupFileKind(
    const std::wstring& objectKey);  // "FullBackup", "Incremental", "MetaFile" or ""
// The text between the first and the second "|" (UTF-8), empty when there are fewer than two.
std::string GetSecondKeyComponent(const std::wstring& objectKey);
// "OrselTarn" (+ "NAS"), the job folder, the backup-file kind: always three tags.
tags_t MakeDefaultObjectTags(const std::wstring& objectKey);

}  // namespace storeonce
