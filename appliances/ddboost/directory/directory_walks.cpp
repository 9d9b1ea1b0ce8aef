#include "appliances/ddboost/directory/directory_walks.h"

#include <strings.h>
#include <wchar.h>

#include "appliances/ddboost/connection/connection_ops.h"
#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/directory/ddboost_directory.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"

namespace ddboost {

namespace {

bool IsDotEntry(const std::string& name) {
    return ::strcasecmp(name.c_str(), ".") == 0 || ::strcasecmp(name.c_str(), "..") == 0;
}

bool IsDotEntry(const std::wstring& name) {
    return ::wcscasecmp(name.c_str(), L".") == 0 || ::wcscasecmp(name.c_str(), L"..") == 0;
}

// Whether the walk leaves the name out, with its warning.
bool IsSkipped(const CDDBoostLibCtx& context, const CDDBoostPath& directory, const std::string& name) {
    if (!context.GetOptions()->GetSkipInvalidSymbolsEnable() || !IsContainInvalidSymbol(name)) return false;
    logging::ddboost_section.Warning(FormatMessage("File %1/%2 was skipped", directory.ToLogString(), name));
    return true;
}

struct walk_t {
    boost::shared_ptr<CDDBoostLibCtx> context;
    boost::shared_ptr<CDDBoostConnection> connection;
    boost::shared_ptr<CDDBoostDirectory> directory;
};

walk_t OpenWalk(const CDDBoostPath::ptr_t& path, const guid::guid_t& connectionId) {
    walk_t walk;
    walk.context = CDDBoostLibCtx::Instance();
    walk.connection = walk.context->GetConnection(path->GetStorage(), path->GetUnit(), connectionId);
    walk.directory = CDDBoostDirectory::Create(walk.connection, path);
    return walk;
}

}  // namespace

std::string CharToHexString(char character) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const unsigned char value = static_cast<unsigned char>(character);
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

bool IsContainInvalidSymbol(const std::string& name) {
    for (const char c : name) {
        if (!IsInvalidFileNameChar(c)) continue;
        logging::ddboost_section.Warning(
            FormatMessage("File name [%1] contained invalid symbol [%2], hexadecimal value: [%3]", name,
                          std::string(1, c), CharToHexString(c)));
        return true;
    }
    return false;
}

void EnumerateDirectoryNames(const CDDBoostPath::ptr_t& path, std::vector<std::string>& names,
                             const guid::guid_t& connectionId) {
    try {
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Enumerating directory %1.", path->ToLogString()));
        const walk_t walk = OpenWalk(path, connectionId);
        std::string name;
        while (walk.directory->ReadNext(name)) {
            if (IsDotEntry(name) || IsSkipped(*walk.context, *path, name)) continue;
            names.push_back(name);
        }
        trace.Leave();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to enumerate directory %1.", path->ToLogString(), e);
    }
}

uint64_t EnumerateDirectory(const CDDBoostPath::ptr_t& path, uint64_t offset, uint64_t maxCount,
                            std::vector<CFsItemInfo::ptr_t>& items, const guid::guid_t& connectionId) {
    try {
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Enumerating directory %1. Offset: %2. Max count: %3",
                                             path->ToLogString(), offset, maxCount));
        const walk_t walk = OpenWalk(path, connectionId);
        walk.directory->Seek(offset);
        std::string name;
        for (uint64_t read = 0; read < maxCount && walk.directory->ReadNext(name); ++read) {
            if (IsDotEntry(name) || IsSkipped(*walk.context, *path, name)) continue;
            const CFsItemInfo::ptr_t info =
                connection::GetItemInfo(walk.connection, path->Append(MultiByteToWide(name)));
            if (info) items.push_back(info);
        }
        const uint64_t next = walk.directory->Tell();
        trace.Leave();
        return next;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to enumerate directory %1. Offset: %2. Max count: %3.",
                              path->ToLogString(), offset, maxCount, e);
    }
}

bool IsDirectoryEmpty(const CDDBoostPath::ptr_t& path, const guid::guid_t& connectionId) {
    try {
        logging::trace_t trace(
            logging::ddboost_section,
            FormatMessage("Checking if directory is empty. Path: [%1]", path->ToLogString()));
        const walk_t walk = OpenWalk(path, connectionId);
        std::wstring name;
        bool empty = true;
        while (empty && walk.directory->ReadNext(name))
            if (!IsDotEntry(name)) empty = false;
        trace.Leave();
        return empty;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check if directory is empty. Path: [%1]", path->ToLogString(), e);
    }
}

int64_t GetDirectorySize(const CDDBoostPath::ptr_t& path, const guid::guid_t& connectionId) {
    try {
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Getting directory size. Path: %1.", path->ToLogString()));
        const walk_t walk = OpenWalk(path, connectionId);
        int64_t total = 0;
        std::wstring name;
        while (walk.directory->ReadNext(name)) {
            if (IsDotEntry(name)) continue;
            const CDDBoostPath::ptr_t child = path->Append(name);
            const CFsItemInfo::ptr_t info = connection::GetItemInfo(walk.connection, child);
            if (!info) continue;
            if (info->IsDirectory())
                total += GetDirectorySize(child, guid::guid_t());
            else
                total += static_cast<int64_t>(info->GetTotalSize());
        }
        trace.Leave();
        return total;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get directory size for %1.", path->ToLogString(), e);
    }
}

}  // namespace ddboost
