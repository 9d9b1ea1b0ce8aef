#include "appliances/storeonce/object_tags.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "core/text/parse.h"
#include "os/paths/path_text.h"

namespace storeonce {

namespace {

const char kImmutableTag[] = "Immutable";

std::string Join(const tags_t& tags, char separator) {
    std::string text;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i != 0) text += separator;
        text += tags[i];
    }
    return text;
}

}  // namespace

boost::shared_ptr<OSCMN_sTagListType> MakeTagList(const std::string& text) {
    if (text.size() >= kTagTextLimit)
        throw exc::COrselInternalError("Tags string length is exceeds the limit. Length: [{}], Limit: [{}]",
                                       text.size(), kTagTextLimit);
    auto record = boost::make_shared<OSCMN_sTagListType>();
    std::memset(record.get(), 0, sizeof(OSCMN_sTagListType));
    std::memcpy(record->text, text.data(), text.size());
    record->length = static_cast<uint32_t>(text.size());
    return record;
}

boost::shared_ptr<OSCMN_sTagListType> MakeTagList(const tags_t& tags) {
    return MakeTagList(JoinTags(tags));
}

tags_t ParseTagList(const std::string& text) {
    try {
        tags_t tags(1);
        for (const char c : text) {
            if (c == ' ')
                tags.emplace_back();
            else
                tags.back() += c;
        }
        return tags;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse storeonce tag list. String: [{}]", text, e);
    }
}

std::string JoinTags(const tags_t& tags) {
    return Join(tags, ' ');
}

std::string TagsToText(const tags_t& tags) {
    return Join(tags, ';');
}

std::string GetImmutableTag() {
    return kImmutableTag;
}

boost::optional<std::size_t> FindImmutablePeriodTag(const tags_t& tags) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] != kImmutableTag) continue;
        if (i + 1 == tags.size())
            throw exc::COrselInternalError(
                "Invalid object tags list. After \"Immutable\" tag should be period tag. Tags list: [{}]",
                TagsToText(tags));
        return i + 1;
    }
    return boost::none;
}

boost::optional<uint64_t> GetImmutablePeriod(const tags_t& tags) {
    const auto position = FindImmutablePeriodTag(tags);
    if (!position) return boost::none;
    return ParseInt<uint64_t>(tags[*position]);
}

bool SetImmutablePeriod(tags_t& tags, uint64_t value) {
    if (const auto position = FindImmutablePeriodTag(tags)) {
        if (ParseInt<uint64_t>(tags[*position]) >= value) return false;
        tags[*position] = std::to_string(value);
        return true;
    }
    tags.push_back(kImmutableTag);
    tags.push_back(std::to_string(value));
    return true;
}

bool IsNasFileType(const std::wstring& fileType) {
    static const wchar_t* const kNasTypes[] = {L"zblob",   L"y7zl",   L"zindex",  L"zslice",
                                               L"zlist",   L"zbrc",   L"zecache", L"zstore",
                                               L"zsource", L"zcache", L"nastemp"};
    for (const wchar_t* type : kNasTypes)
        if (fileType == type) return true;
    return false;
}

std::string GetNasSuffix(const std::wstring& objectKey) {
    return IsNasFileType(util::GetExtension(objectKey)) ? "NAS" : "";
}

std::string GetBackupFileKind(const std::wstring& objectKey) {
    const std::wstring type = util::GetExtension(objectKey);
    if (type == L"zbk") return "FullBackup";
    if (type == L"zib") return "Incremental";
    if (type == L"zbm") return "MetaFile";
    return "";
}

std::string GetSecondKeyComponent(const std::wstring& objectKey) {
    const std::size_t first = objectKey.find(L'|');
    if (first == std::wstring::npos) return "";
    const std::size_t second = objectKey.find(L'|', first + 1);
    if (second == std::wstring::npos) return "";
    return WideToUtf8(objectKey.substr(first + 1, second - first - 1));
}

tags_t MakeDefaultObjectTags(const std::wstring& objectKey) {
    return {"OrselTarn" + GetNasSuffix(objectKey), GetSecondKeyComponent(objectKey),
            GetBackupFileKind(objectKey)};
}

}  // namespace storeonce
