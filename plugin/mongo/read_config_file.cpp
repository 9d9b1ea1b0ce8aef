/*
 * Loads program options in stages that share one descriptor: open, check the metadata, parse.
 * Inside the try block a refusal travels as an exception; the two metadata steps first pass it on
 * with the path, and the last handler turns it into one warning and a false result.
 */
#include "plugin/mongo/read_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/program_options/parsers.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "plugin/mongo/mongo_lib_section.h"

namespace mongo {
namespace {

namespace io = boost::iostreams;

// The mode a configuration file must have: a regular file, rw-r--r--.
constexpr mode_t kRequiredMode = S_IFREG | 0644;

// Owner, group and mode of the opened file, in this order.
void ValidatePermissions(const struct stat& status) {
    if (status.st_uid != 0) throw exc::runtime_exc_t("Wrong file owner user [%1].", status.st_uid);
    if (status.st_gid != 0) throw exc::runtime_exc_t("Wrong file owner group [%1].", status.st_gid);
    // st_mode holds the file type next to the permission bits, so one comparison covers both, and
    // the setuid, setgid and sticky bits too: 0100600 and 0104644 are refused alike.
    if (status.st_mode != kRequiredMode)
        throw exc::runtime_exc_t("Wrong file permissions [%1].", ToOctalString(status.st_mode));
}

}  // namespace

bool ReadConfigFile(const std::string& path, const boost::program_options::options_description& description,
                    boost::program_options::variables_map& vm) {
    if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
    // Non-blocking, so that a FIFO at the path is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // ENOTDIR means that a parent in the path is not a folder, as in "/etc/hosts/x.conf", so the
    // file cannot exist. Other errors, such as EACCES, go on to the try block and end as a
    // warning.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        mongo_lib_section.MessageFmt("Config file not exists on path [%1].", path);
        return false;
    }
    try {
        if (fd < 0) throw posix::errno_exc_t("Failed to open file [%1].", path, errno);
        // From here the source owns the descriptor, which is closed on every way out, exceptions
        // included.
        io::file_descriptor_source source(fd, io::close_handle);

        struct stat status {};
        try {
            if (::fstat(source.handle(), &status) != 0)
                throw posix::errno_exc_t("Failed to read file status.", errno);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to validate file permissions for [%1].", path, e);
        }
        // Tested before the exact mode, so that a folder or FIFO is reported by its type and not
        // as wrong permissions.
        if (!S_ISREG(status.st_mode)) throw exc::runtime_exc_t("Target path is not a regular file.");
        try {
            ValidatePermissions(status);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to validate file permissions for [%1].", path, e);
        }

        // The stream's copy of the source shares the descriptor. Only its status was read so far,
        // so parsing starts at the first byte.
        io::stream<io::file_descriptor_source> in(source);
        // Values that vm already holds from an earlier store win over those in the file, unless
        // they are mere defaults.
        boost::program_options::store(boost::program_options::parse_config_file(in, description, false), vm);
        boost::program_options::notify(vm);
        return true;
    } catch (const std::exception& e) {
        mongo_lib_section.WarningFmt("Failed to load config from file [%1].", path, e);
        return false;
    }
}

}  // namespace mongo
