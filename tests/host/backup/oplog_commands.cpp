/*
 * Turns option structs into argument XML, sends it through the host's Dispatch under a command
 * name, and parses the returned arguments into typed values. CreateOplogQueue has a second source:
 * the enumerator handle comes through the host's add callback and is matched against the XML
 * output before it is handed on. The queue id in that output is what the stop, last-timestamp and
 * destroy commands take. The commands object holds nothing but the host reference, so keeping ids
 * and calling in the right order is up to the caller.
 */
#include "tests/host/backup/oplog_commands.h"

#include <cctype>
#include <iterator>
#include <stdexcept>

#include "tests/host/backup/host_command_args.h"

namespace testhost {
namespace {

// Accepts decimal text only as a whole; what names the value in the exception.
uint64_t ParseUInt(const std::string& text, const char* what) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        // stoull throws both for text without digits and for a value beyond 64 bits. Zeroing used
        // sends both to the refusal below.
        used = 0;
    }
    // used is where stoull stopped: "12x" gives 2 of 3 characters and is refused. Empty text needs
    // its own test because 0 equals its size. stoull also accepts a minus sign and wraps, so "-1"
    // would otherwise come out as 18446744073709551615.
    if (text.empty() || used != text.size() || text[0] == '-')
        throw std::invalid_argument(std::string("not a number for ") + what + ": [" + text + "]");
    return value;
}

uint64_t ParseTimestampElement(const std::string& xml, const char* element) {
    const auto attributes = XmlElementAttributes(xml, element);
    const uint64_t secs = ParseUInt(attributes.at("Seconds"), "Seconds");
    const uint64_t inc = ParseUInt(attributes.at("Ordinal"), "Ordinal");
    // Checked before the casts, which would silently drop the high bits: 4294967296 seconds would
    // become 0.
    if (secs > 0xFFFFFFFFu || inc > 0xFFFFFFFFu) throw std::invalid_argument("timestamp out of range");
    return OplogTs(static_cast<uint32_t>(secs), static_cast<uint32_t>(inc));
}

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The inverse of OplogTs for display: (5 << 32) | 7 gives "5:7".
std::string OplogTsText(uint64_t ts) {
    return std::to_string(ts >> 32) + ":" + std::to_string(ts & 0xFFFFFFFFu);
}

std::string AddConnectionXml(const connection_options_t& options) {
    host_args_builder_t args;
    args.String("authMechanism", options.authMechanism);
    // With MONGODB-X509 the client certificate carries the identity, so a user or password set in
    // the options is not sent.
    if (options.authMechanism != "MONGODB-X509") {
        args.String("username", options.user);
        args.String("password", options.password);
    }
    args.String("host", options.host);
    if (options.port != 0) args.UInt32("port", options.port);
    args.Boolean("tlsEnabled", options.tls);
    // With tls off, certificates and the allow flags in the options are left out, even when set.
    if (options.tls) {
        if (!options.tlsCaPem.empty()) args.String("tlsCAStr", options.tlsCaPem);
        if (!options.clientCertPem.empty()) args.String("x509ClientCertStr", options.clientCertPem);
        // Absent and empty differ here: an empty password that is set is still sent, while an
        // empty PEM text above counts as not given.
        if (options.clientKeyPassword) args.String("x509ClientCertPass", *options.clientKeyPassword);
        if (options.tlsAllowInvalidCertificates) args.Boolean("tlsAllowInvalidCertificates", true);
        if (options.tlsAllowInvalidHostnames) args.Boolean("tlsAllowInvalidHostnames", true);
    }
    if (options.authDb) args.String("auth_db", *options.authDb);
    if (options.queryDb) args.String("query_db", *options.queryDb);
    return args.Xml();
}

std::string CreateOplogQueueXml(const std::string& connectionId, const queue_options_t& options) {
    host_args_builder_t args;
    // Each timestamp travels as two 32-bit halves; the cast of the unshifted value keeps the low
    // one. The default end, the largest 64-bit value, goes out as 4294967295 for both seconds and
    // ordinal.
    args.Guid("connectionId", connectionId)
        .UInt32("startTSSeconds", static_cast<uint32_t>(options.start >> 32))
        .UInt32("startTSOrdinal", static_cast<uint32_t>(options.start))
        .UInt32("endTSSeconds", static_cast<uint32_t>(options.end >> 32))
        .UInt32("endTSOrdinal", static_cast<uint32_t>(options.end))
        .UInt64("fileChunksMinSize", options.chunkMinSize);
    if (options.bufferSize != 0) args.UInt64("processingBufferSize", options.bufferSize);
    args.String("filesPathPrefix", options.prefix);
    return args.Xml();
}

result_file_info_t ParseResultFileInfo(const std::string& xml) {
    // The record is exactly these four elements, nested in this order: anything else is refused.
    const std::vector<xml_element_t> elements = XmlElements(xml);
    static const char* const kNames[] = {"ResultFileInfo", "ChunkStats", "BeginTimestamp", "EndTimestamp"};
    // The count is compared first, so the loop can index kNames by the same i without running past
    // its end.
    bool shaped = elements.size() == std::size(kNames);
    for (size_t i = 0; shaped && i < elements.size(); ++i)
        shaped = elements[i].name == kNames[i];
    if (!shaped) throw std::invalid_argument("not a result file record: " + xml);
    result_file_info_t info;
    info.name = XmlElementAttributes(xml, "ResultFileInfo").at("Name");
    const auto stats = XmlElementAttributes(xml, "ChunkStats");
    info.index = ParseUInt(stats.at("Index"), "Index");
    info.size = ParseUInt(stats.at("Size"), "Size");
    info.beginTs = ParseTimestampElement(xml, "BeginTimestamp");
    info.endTs = ParseTimestampElement(xml, "EndTimestamp");
    return info;
}

std::string OplogWarningMessage(const std::string& xml) {
    return XmlElementAttributes(xml, "OplogWarning").at("Message");
}

std::string oplog_commands_t::AddConnection(const connection_options_t& options) {
    const host_args_t out = ParseHostArgs(m_host.Dispatch("AddConnection", AddConnectionXml(options)));
    return ArgValue(out, "connectionId");
}

void oplog_commands_t::RemoveConnection(const std::string& connectionId) {
    m_host.Dispatch("RemoveConnection", host_args_builder_t().Guid("connectionId", connectionId).Xml());
}

created_queue_t oplog_commands_t::CreateOplogQueue(const std::string& connectionId,
                                                   const queue_options_t& options) {
    // Again before every queue: the instance may be a new one.
    m_host.RegisterFileEnumCallbacks();
    // Added() also holds the calls of earlier queues, so only the growth during this command
    // counts: with 2 calls before, there must be exactly 3 after.
    const size_t addsBefore = m_host.FileEnumCallbacks().Added().size();
    const host_args_t out =
        ParseHostArgs(m_host.Dispatch("CreateOplogQueue", CreateOplogQueueXml(connectionId, options)));
    created_queue_t queue;
    queue.resultCode = static_cast<uint32_t>(ParseUInt(ArgValue(out, "resultCode"), "resultCode"));
    queue.fileEnumId = ArgValue(out, "fileEnumId");
    queue.errMsg = ArgValue(out, "errMsg");
    queue.warnings = ArgValues(out, "warnings");
    const std::vector<file_enum_added_t> added = m_host.FileEnumCallbacks().Added();
    // A refused creation skips the handle checks and returns with hfe null. It does not throw
    // here, so callers must look at resultCode before using the queue.
    if (queue.resultCode == 0) {
        // The count is tested first, which guarantees that back() has an element to look at.
        if (added.size() != addsBefore + 1 || added.back().refused)
            throw std::logic_error(
                "CreateOplogQueue succeeded without handing the host one file enumerator.");
        // The add callback names the queue by its GUID bytes; the output by its braced text.
        if ("{" + GuidBytesToText(added.back().guid) + "}" != LowerCase(queue.fileEnumId))
            throw std::logic_error("The add callback named the queue " + GuidBytesToText(added.back().guid) +
                                   ", the output " + queue.fileEnumId + ".");
        // Taken only after count, acceptance and GUID agree, so a handle of another queue is never
        // returned under this id.
        queue.hfe = added.back().hfe;
    }
    return queue;
}

std::vector<result_file_info_t> oplog_commands_t::StopOplogQueue(const std::string& queueId) {
    const host_args_t out = ParseHostArgs(
        m_host.Dispatch("StopOplogQueue", host_args_builder_t().Guid("fileEnumId", queueId).Xml()));
    // Files keep the order of the output. One unreadable record throws and loses the whole list,
    // at a point where the stop command has already been carried out.
    std::vector<result_file_info_t> files;
    for (const std::string& text : ArgValues(out, "Stats"))
        files.push_back(ParseResultFileInfo(text));
    return files;
}

uint64_t oplog_commands_t::GetOplogQueueLastTs(const std::string& queueId) {
    const host_args_t out = ParseHostArgs(
        m_host.Dispatch("GetOplogQueueLastTs", host_args_builder_t().Guid("fileEnumId", queueId).Xml()));
    const uint64_t secs = ParseUInt(ArgValue(out, "tLastSeconds"), "tLastSeconds");
    const uint64_t inc = ParseUInt(ArgValue(out, "tLastOrdinal"), "tLastOrdinal");
    return OplogTs(static_cast<uint32_t>(secs), static_cast<uint32_t>(inc));
}

void oplog_commands_t::DestroyOplogQueue(const std::string& queueId) {
    m_host.Dispatch("DestroyOplogQueue", host_args_builder_t().Guid("fileEnumId", queueId).Xml());
}

bool oplog_commands_t::TryReloadConfig(const std::string& filePath) {
    const host_args_t out = ParseHostArgs(
        m_host.Dispatch("TryReloadConfig", host_args_builder_t().String("filePath", filePath).Xml()));
    // Only the exact text "true" counts as success; other text gives false, not an exception.
    return ArgValue(out, "isSuccess") == "true";
}

void oplog_commands_t::InitMongoLog(const std::string& logPath) {
    m_host.Dispatch("InitMongoLog", host_args_builder_t().String("logPath", logPath).Xml());
}

}  // namespace testhost
