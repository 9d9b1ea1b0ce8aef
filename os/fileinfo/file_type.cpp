#include "os/fileinfo/file_type.h"

#include <sys/stat.h>

namespace util {

EFileType FileTypeFromMode(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return ftRegularFile;
        case S_IFDIR:
            return ftDirectory;
        case S_IFLNK:
            return ftSymLink;
        case S_IFSOCK:
            return ftSocket;
        case S_IFBLK:
            return ftBlockDevice;
        case S_IFCHR:
            return ftCharDevice;
        case S_IFIFO:
            return ftFifo;
        default:
            return ftUnknown;
    }
}

}  // namespace util
