/*
 * Parses, checks, derives and writes paths to files on NFS exports. The text forms and the binary
 * stream are split into host, mount and disk, which then go through the one constructor that
 * strips host brackets and normalises both paths. Derived paths such as parent, child and root are
 * new objects built through the same constructor, so its checks apply to them too. Writing goes
 * the other way, from the stored parts to the link form or the host form. A fixed table, indexed
 * by the type's numeric value, supplies names and schemes.
 */
#include "nfs/nfs_vi_path.h"

#include <boost/make_shared.hpp>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "io/devices/binary_stream.h"
#include "os/paths/path_text.h"
#include "xml/xml_document.h"

namespace nfs {

namespace {

const std::string kSeparator = "/";
const std::string kLinkElement = "nfs";

struct STypeInfo {
    const char* name;
    const char* scheme;
};
// The order must follow the values of ENfsType, since the enum is used directly as the index. The
// link type 0 and the host form 3 share one name and scheme, so a scheme alone cannot tell them
// apart.
constexpr STypeInfo kTypes[] = {
    {"nfs", "nfs://"}, {"nfs3", "nfs3://"}, {"nfs41", "nfs41://"}, {"nfs", "nfs://"}};
constexpr unsigned kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// The type of the path's scheme, and host and path ("/" first) of its host form; either text
// stays empty when the path has no ":/".
ENfsType SplitHostPath(const std::string& path, std::vector<std::string>& parts) {
    const ENfsType type = CNfsViPath::GetPathType(path);
    // The scheme was matched without regard to letter case, so it is cut off by length rather than
    // by searching for its text.
    const std::string rest = path.substr(std::string(kTypes[type].scheme).size());
    parts.resize(2);
    const size_t colon = rest.find(":/");
    if (colon != std::string::npos) {
        parts[0] = rest.substr(0, colon);
        parts[1] = rest.substr(colon + 2);
    }
    // Without ":/" the path becomes "/" and the host stays empty, so the constructor passes the
    // mount and then reports the empty hostname.
    parts[1] = kSeparator + parts[1];
    return type;
}

}  // namespace

std::string FormatArgument(ENfsType type) {
    return CNfsViPath::GetTypeName(type) + " (" + std::to_string(static_cast<unsigned>(type)) + ")";
}

CNfsViPath::CNfsViPath(const std::string& host, const std::string& mount, const std::string& disk,
                       ENfsType type)
    : m_host(host), m_type(type) {
    // "[fe80::1]" is stored as "fe80::1". The size test rejects a lone "[", which would otherwise
    // need a closing bracket of its own.
    if (!m_host.empty() && m_host.front() == '[') {
        if (m_host.size() < 2 || m_host.back() != ']')
            throw exc::COrselInternalError("Host address is malformed. Host: [{}]", host);
        m_host = m_host.substr(1, m_host.size() - 2);
    }
    if (mount.empty() || mount.front() != '/')
        throw exc::COrselInternalError(
            "Unable to process NFS path: relative path is provided. Mount path: [{}]", mount);
    // A mount of "/" or "/a/.." normalises to "/", so the stored mount keeps its leading slash.
    m_mount = NormalizePath(mount, true);
    m_disk = NormalizePath(disk, false);
    // Checked after the brackets are removed, so that "[]" is caught as well as an empty argument.
    if (m_host.empty()) throw exc::COrselInternalError("Unable to process NFS host: hostname is empty");
    // The disk is normalised and has no trailing slash, so the text after the last slash is its
    // final component. Without a slash the whole disk is the name, and for the mount itself the
    // name is empty.
    const size_t slash = m_disk.rfind('/');
    m_diskName = slash == std::string::npos ? m_disk : m_disk.substr(slash + 1);
}

CNfsViPath::CNfsViPath(const std::string& host, const std::string& mount, ENfsType type)
    : CNfsViPath(host, mount, std::string(), type) {}

nfs_vi_path_ptr_t CNfsViPath::Create(const std::string& host, const std::string& mount,
                                     const std::string& disk, ENfsType type) {
    return boost::make_shared<CNfsViPath>(host, mount, disk, type);
}

nfs_vi_path_ptr_t CNfsViPath::CreateHostRoot(const std::string& host, ENfsType type) {
    return Create(host, kSeparator, std::string(), type);
}

std::string CNfsViPath::NormalizePath(const std::string& path, bool withLeadingSeparator) {
    try {
        if (path.empty()) return std::string();
        std::vector<std::string> kept;
        size_t start = 0;
        // The bound includes the end of the text, so a trailing slash gives one last empty
        // component, which is dropped. The next start then lies past the end and stops the loop.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string component = path.substr(start, end - start);
            if (component == "..") {
                // Going above the start is an error rather than being ignored. "/a/./b//c/.."
                // keeps a, b and c, drops c again and gives "/a/b", while "/a/../../b" fails at
                // the second "..".
                if (kept.empty())
                    throw exc::COrselInternalError(
                        "Unable to process path: too many parent nodes are present");
                kept.pop_back();
            } else if (!component.empty() && component != ".") {
                kept.push_back(component);
            }
            start = end + 1;
        }
        std::string result = withLeadingSeparator ? kSeparator : std::string();
        // The first component gets no separator, because the leading one, if asked for, is already
        // in the result.
        for (size_t i = 0; i < kept.size(); ++i)
            result += (i == 0 ? "" : kSeparator) + kept[i];
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to normalize path: [{}]. Delim: [{}]", path, kSeparator, e);
    }
}

nfs_vi_path_ptr_t CNfsViPath::FromViPath(const std::string& path) {
    try {
        if (!IsNfsViPath(path)) throw exc::runtime_exc_t("Invalid NfsVi path: '%1'.", path);
        // What follows the scheme must be an XML document whose root element is "nfs".
        const xmlpp::CXmlDocument document(path.substr(std::string(kTypes[NfsViLink].scheme).size()));
        const xmlpp::CXmlNode element = document.GetDocumentNode().FindChild(kLinkElement);
        if (element.IsNull() || !element.IsElement()) throw exc::runtime_exc_t("!pNfsXmlElement");
        // Called inside the try block, so that a host or mount refused by the constructor is also
        // reported together with the link text.
        return Create(element.GetAttribute("host"), element.GetAttribute("mount"),
                      element.GetAttribute("disk"), NfsViLink);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse NFS xml link %1.", path, e);
    }
}

nfs_vi_path_ptr_t CNfsViPath::FromHostPath(const std::string& path) {
    std::vector<std::string> parts;
    const ENfsType type = SplitHostPath(path, parts);
    // The search starts at 1 to step over the leading slash. "/export/vm/a.vmdk" splits at 7 into
    // the mount "/export" and the disk "/vm/a.vmdk", whose leading slash normalisation removes.
    // Mount and disk are normalised separately, so a ".." in the disk cannot reach into the mount.
    const size_t slash = parts[1].find('/', 1);
    const std::string mount = slash == std::string::npos ? parts[1] : parts[1].substr(0, slash);
    const std::string disk = slash == std::string::npos ? std::string() : parts[1].substr(slash);
    return Create(parts[0], mount, disk, type);
}

nfs_vi_path_ptr_t CNfsViPath::FromHostMountPath(const std::string& path) {
    std::vector<std::string> parts;
    const ENfsType type = SplitHostPath(path, parts);
    return Create(parts[0], parts[1], std::string(), type);
}

nfs_vi_path_ptr_t CNfsViPath::Deserialize(io::binary_stream_tt& stream) {
    std::string host, mount, disk;
    // The order must match Serialize. The type is not in the stream, so an Nfs3 path comes back as
    // NfsViLink and a caller who needs the type has to set it again.
    stream >> host >> mount >> disk;
    return Create(host, mount, disk, NfsViLink);
}

void CNfsViPath::Serialize(io::binary_stream_tt& stream) const {
    stream << m_host << m_mount << m_disk;
}

nfs_vi_path_ptr_t CNfsViPath::Clone() const {
    // Copies the stored members as they are, without running the constructor's checks again;
    // changing the type of the copy leaves this object alone.
    return boost::make_shared<CNfsViPath>(*this);
}

nfs_vi_path_ptr_t CNfsViPath::GetRoot() const {
    return Create(m_host, m_mount, std::string(), m_type);
}

nfs_vi_path_ptr_t CNfsViPath::GetChild(const std::string& name) const {
    // The name may hold several components or "..", because the joined text is normalised again:
    // "../b" below "vm/a.vmdk" gives "vm/b". More ".." than the disk has components throws.
    return Create(m_host, m_mount, util::JoinPathParts(m_disk, name, kSeparator), m_type);
}

nfs_vi_path_ptr_t CNfsViPath::GetParent(std::string* name) const {
    try {
        if (m_disk.empty()) throw exc::COrselInternalError("Unable to process path: disk node is empty");
        const size_t slash = m_disk.rfind('/');
        const std::string parentDisk = slash == std::string::npos ? std::string() : m_disk.substr(0, slash);
        nfs_vi_path_ptr_t parent = Create(m_host, m_mount, parentDisk, m_type);
        // Written after the parent has been built, so a failure leaves the caller's string
        // unchanged.
        if (name) *name = slash == std::string::npos ? m_disk : m_disk.substr(slash + 1);
        return parent;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get root's parent. Path: [{}]", ToString(), e);
    }
}

std::pair<nfs_vi_path_ptr_t, std::string> CNfsViPath::SplitParent() const {
    // The mount has no parent to give, and GetParent would throw for it.
    if (m_disk.empty()) return {Clone(), std::string()};
    return {GetParent(), m_diskName};
}

std::string CNfsViPath::GetDiskPath() const {
    return util::JoinPathParts(m_mount, m_disk, kSeparator);
}

std::string CNfsViPath::ToPath(ENfsType type) const {
    // The link form is handled first, since type 0 would otherwise pass the range check below and
    // be written as a host form.
    if (type == NfsViLink) {
        xmlpp::CXmlDocument document;
        const xmlpp::CXmlNode element = document.AddRootElement(kLinkElement);
        element.SetAttribute("host", m_host);
        element.SetAttribute("mount", m_mount);
        element.SetAttribute("disk", m_disk);
        return FormatMessage("%1%2", std::string(kTypes[NfsViLink].scheme), document.ToString(false));
    }
    // The cast makes the message show the bare number; passed as ENfsType, the argument would be
    // formatted with its name in front.
    if (type >= kTypeCount)
        throw exc::runtime_exc_t("Incorrect path type: [%1]", static_cast<unsigned>(type));
    return FormatMessage("%1%2:%3", std::string(kTypes[type].scheme), m_host, GetDiskPath());
}

std::string CNfsViPath::ToString() const {
    return FormatMessage("Host: [{}], Mount: [{}], Disk: [{}], Type: [{}]", m_host, m_mount, m_disk, m_type);
}

std::string CNfsViPath::GetTypeName(ENfsType type) {
    if (type < kTypeCount) return kTypes[type].name;
    // Two digits and the terminating zero; the enum's underlying type is uint8_t, so the value
    // cannot need more.
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned>(type));
    return FormatMessage("Unknown: [{}]", std::string(hex));
}

bool CNfsViPath::IsNfsViPath(const std::string& path) {
    return StartsWithNoCase(path, kTypes[NfsViLink].scheme);
}

bool CNfsViPath::IsNfs3Path(const std::string& path) {
    return StartsWithNoCase(path, kTypes[Nfs3].scheme);
}

bool CNfsViPath::IsNfs41Path(const std::string& path) {
    return StartsWithNoCase(path, kTypes[Nfs41].scheme);
}

bool CNfsViPath::IsPathOfType(const std::string& path, ENfsType type) {
    // NfsHostPath is refused although the table has an entry for it, because its scheme equals
    // that of NfsViLink.
    if (type > Nfs41)
        throw exc::runtime_exc_t("Unsupported nfs type: " + std::to_string(static_cast<unsigned>(type)));
    return StartsWithNoCase(path, kTypes[type].scheme);
}

ENfsType CNfsViPath::GetPathType(const std::string& path) {
    for (ENfsType type : {NfsViLink, Nfs3, Nfs41})
        if (StartsWithNoCase(path, kTypes[type].scheme)) return type;
    throw exc::runtime_exc_t("Incorrect nfs prefix in path: [%1]", path);
}

std::string CNfsViPath::GetSchemeForType(ENfsType type) {
    if (type >= kTypeCount)
        throw exc::runtime_exc_t("Unexpected nfs prefix type: [%1]", static_cast<unsigned>(type));
    return kTypes[type].scheme;
}

}  // namespace nfs
