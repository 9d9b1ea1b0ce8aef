#include "fs/socketfs/socket_fs_server.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "fs/socketfs/peer_check.h"
#include "fs/socketfs/socket_fs_exception_serializer.h"
#include "remoting/serving_loop.h"

namespace fslib::socketfs {

namespace {

// A file is read in one piece of its size up to this limit, so that a size given by the file system
// is not taken for granted beyond it; the rest, and what a file grows by while it is read, is read
// in pieces of kGrowthPiece.
constexpr size_t kFirstPieceLimit = size_t{64} << 20;
constexpr size_t kGrowthPiece = 1048576;

// Closes the descriptor when the scope ends.
struct fd_closer_t {
    int fd;
    ~fd_closer_t() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

CLocalSocketFsService::CLocalSocketFsService(const std::string& root)
    : m_root(root), m_rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (m_rootFd < 0) throw posix::errno_exc_t("Failed to open the served folder [%1]", root, errno);
}

CLocalSocketFsService::~CLocalSocketFsService() {
    ::close(m_rootFd);
}

content_ptr_t CLocalSocketFsService::ReadFile(const std::string& path) {
    const size_t start = path.find_first_not_of('/');
    const std::string below = start == std::string::npos ? "." : path.substr(start);
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    // EAGAIN: a rename elsewhere in the tree raced the resolution; a few more tries settle it.
    for (int tries = 0; tries < 8; ++tries) {
        fd = static_cast<int>(::syscall(SYS_openat2, m_rootFd, below.c_str(), &how, sizeof(how)));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0) {
        // EXDEV: the path or a link in it leads out of the root.
        throw posix::errno_exc_t("Failed to open the file [%1] below the served folder", path, errno);
    }
    const fd_closer_t closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw posix::errno_exc_t("Failed to get information of the file [%1]", path, errno);
    if (!S_ISREG(st.st_mode)) throw exc::runtime_exc_t("The served path [%1] is not a regular file.", path);
    // The size may change while the file is read: read to its end, not to the size. A file that
    // keeps its size is read in one call, and one more finds its end.
    auto content = boost::make_shared<cnt::array_t<char>>();
    size_t piece = std::min(static_cast<size_t>(st.st_size), kFirstPieceLimit) + 1;
    for (;;) {
        const size_t done = content->size();
        content->resize(done + piece);
        const ssize_t n = ::read(fd, content->data() + done, piece);
        if (n < 0 && errno == EINTR) {
            content->resize(done);
            continue;
        }
        if (n < 0) throw posix::errno_exc_t("Failed to read the file [%1]", path, errno);
        content->resize(done + static_cast<size_t>(n));
        if (n == 0) break;
        piece = kGrowthPiece;
    }
    return content;
}

void ServeSocketFsClient(const boost::shared_ptr<posix::io::CUnixAsyncSocket>& client,
                         const std::string& socketPath, const boost::shared_ptr<ISocketFsService>& service,
                         uint64_t objectId, std::chrono::seconds clientWaitLimit) {
    CheckPeer(*client, socketPath, "client");
    client->SetTimeLimit(clientWaitLimit);
    remoting::CProtocol protocol(client, boost::make_shared<CSocketFsExceptionSerializer>());
    remoting::ServeProtocol(protocol, objectId,
                            {{objectId, boost::make_shared<CSocketFsServiceStub>(service)}});
}

}  // namespace fslib::socketfs
