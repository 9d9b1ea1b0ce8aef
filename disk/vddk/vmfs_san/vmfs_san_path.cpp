#include "disk/vddk/vmfs_san/vmfs_san_path.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/scoped_fd.h"
#include "xml/xml_node.h"
#include "xml/xml_parse.h"

namespace disklib::vmfs_san {

namespace {

// sizeof counts the terminating null, so the code below uses sizeof kPrefix - 1, which is 10
// characters.
constexpr char kPrefix[] = "vmfssan://";

std::vector<uint8_t> ReadBlockMapFile(const std::string& path) {
    const util::CScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0)
        throw exc::runtime_exc_t(
            FormatMessage("Cannot open the block map file [%1]: %2", path, std::strerror(errno)));
    // Checked before the buffer is allocated, since st_size decides its length. A pipe or device
    // has no st_size that tells how much to read. A file of exactly 256 MiB still passes.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxBlockMapFileSize)
        throw exc::runtime_exc_t(FormatMessage("The block map [%1] is no regular file of at most %2 bytes.",
                                               path, kMaxBlockMapFileSize));
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        // A signal that arrives before any byte was read is no failure; the same range is asked
        // for again.
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after fstat; without this the loop would never end.
        if (got <= 0) throw exc::runtime_exc_t(FormatMessage("Cannot read the block map file [%1].", path));
        done += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace

bool IsVmfsSanPath(const std::string& path) {
    return path.size() >= sizeof kPrefix - 1 && ::strncasecmp(path.c_str(), kPrefix, sizeof kPrefix - 1) == 0;
}

std::string MakeVmfsSanPrefix() {
    return kPrefix;
}

bool IsVmfsSanType(const std::string& typeName) {
    return ::strcasecmp(typeName.c_str(), "vmfssan") == 0;
}

SVmfsSanSpec ParseVmfsSanSpec(const std::string& path) {
    try {
        if (!IsVmfsSanPath(path))
            throw exc::runtime_exc_t(FormatMessage("Invalid VmfsSan path: '%1'.", path));
        const xmlpp::CXmlNode document(xmlpp::ParseXml(path.substr(sizeof kPrefix - 1)));
        const xmlpp::CXmlNode root = document.GetChild("vmfssan");
        if (!root.IsElement()) throw exc::runtime_exc_t("!pVmfsSanXmlElement");
        SVmfsSanSpec spec;
        const std::vector<uint8_t> map = ReadBlockMapFile(root.GetAttribute("path"));
        spec.blockMap = DiskBlockInfo::Parse(map);
        const xmlpp::CXmlNode extents = root.GetChild("datastoreExtents");
        bool async = false;
        // Without the attribute the spec keeps its default, false.
        if (root.TryGetAttributeBool("isAsyncRwModeEnabled", async)) spec.isAsyncRwModeEnabled = async;
        for (const xmlpp::CXmlNode& child : extents.GetChildrenByName("extent")) {
            if (!child.IsElement()) break;
            spec.extents.push_back(child.GetAttribute("name"));
        }
        return spec;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("DiskLib: failed to parse vmfs san path '%1'.", path, e);
    }
}

}  // namespace disklib::vmfs_san
