#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace fslib::lindir {

// What the host reads of one directory entry (or of the path an enumeration starts from), written as
// the attributes of one XML element. A plain value, used by one thread.
struct SEntryInfo {
    std::string name;          // "file_name": the last path component
    std::string directory;     // "file_dir": ends with "/" whenever it is not empty
    std::string linkTarget;    // "link_to": a link's target exactly as stored in it
    std::string userName;      // "user_name", empty when unknown
    std::string groupName;     // "group_name", empty when unknown
    std::string modeText;      // "mode"
    std::string aclHash;       // "AclHash": Base64 of an MD5 digest, empty when not computed
    bool isRegular = false;    // "is_reg"
    bool isDirectory = false;  // "dir": a directory, or a link whose target is one
    bool isLink = false;       // "link"
    bool isCharDevice = false;
    bool isBlockDevice = false;
    bool isFifo = false;
    bool isSocket = false;
    bool hasSubDirs = false;  // "has_sub_dirs"
    int64_t accessError = 0;  // "AccessError": errno of a failed status or search
    int64_t size = 0;         // "size": st_size of the entry itself (a link: its target's length)
    int64_t mtime = 0;        // "mtime": whole seconds since 1970 (UTC)
    uint64_t uid = 0;
    uint64_t gid = 0;
    uint64_t rawMode = 0;  // the whole st_mode; stays 0 for links

    // The attributes in the host's order; "AccessError" and "AclHash" only when set. With a share-path
    // mapping in the process context, the directory and name are those of the mapped path.
    void Serialize(const xmlpp::CXmlNode& node) const;
};

// Fills the record from the entry's own status (lstat): type, ids, sizes, names, permission text, and
// for a directory or a link to one whether it holds subdirectories. A directory that cannot be searched
// gets its errno as the access error ("Problem with Search. <reason>" is logged); a link's target is
// read and tested relative to the link's directory.
void FillEntryInfo(SEntryInfo& record, const struct stat& status, const std::string& name,
                   const std::string& directory, const std::string& fullPath);
// The link part of the above: does nothing for records that are not links or links of size 0.
void ResolveLinkTarget(SEntryInfo& record, int64_t linkSize, const std::string& fullPath);

// The element "lists" under the document, which carries or holds the records of one answer.
xmlpp::CXmlNode CreateListsElement(const xmlpp::CXmlDocument& document);

// "/a/b" and "/a/b/" give "b" and "/a/"; "/" gives "" and "/"; "b" gives "b" and "".
void SplitPath(const std::string& path, std::string& name, std::string& directory);

}  // namespace fslib::lindir
