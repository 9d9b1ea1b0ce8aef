#pragma once

// Entries that are no regular file, made in a test's own folder: a character device node (the null
// device's number, made with mknod, so root only), a FIFO and a socket (header only). The system's
// own nodes are never touched.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

enum class node_kind_t { characterDevice, fifo, socket };

inline std::vector<node_kind_t> AllNodeKinds() {
    return {node_kind_t::characterDevice, node_kind_t::fifo, node_kind_t::socket};
}

// How the refusals of the library name the kind: "a character device", "a FIFO", "a socket".
inline const char* NodeKindName(node_kind_t kind) {
    switch (kind) {
        case node_kind_t::characterDevice:
            return "a character device";
        case node_kind_t::fifo:
            return "a FIFO";
        case node_kind_t::socket:
            return "a socket";
    }
    return "";
}

// Makes the node at path (mode 0640 for the device and the FIFO); the socket's own descriptor is
// closed again, its node stays. Returns an empty text, or why the node could not be made.
inline std::string MakeNode(node_kind_t kind, const std::string& path) {
    switch (kind) {
        case node_kind_t::characterDevice:
            if (::mknod(path.c_str(), S_IFCHR | 0640, makedev(1, 3)) == 0) return "";
            return std::string("mknod: ") + std::strerror(errno);
        case node_kind_t::fifo:
            if (::mkfifo(path.c_str(), 0640) == 0) return "";
            return std::string("mkfifo: ") + std::strerror(errno);
        case node_kind_t::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof(address.sun_path)) return "the socket's path is too long";
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) return std::string("socket: ") + std::strerror(errno);
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            const int error = errno;
            ::close(fd);
            return bound ? "" : std::string("bind: ") + std::strerror(error);
        }
    }
    return "unknown kind";
}

// How the library refuses to remove, empty or replace the node: "<kind> stands at [<path>], not a
// regular file.".
inline std::string NodeRefusal(node_kind_t kind, const std::string& path) {
    return std::string(NodeKindName(kind)) + " stands at [" + path + "], not a regular file.";
}

// Makes each kind of node at path in turn, runs check on it and removes it again; a kind that cannot
// be made here (a device node without root) is said on standard output and left out.
inline void ForEachNodeAt(const std::string& path, const std::function<void(node_kind_t kind)>& check) {
    for (const node_kind_t kind : AllNodeKinds()) {
        const std::string unmade = MakeNode(kind, path);
        if (!unmade.empty()) {
            std::printf("left out: %s at %s (%s)\n", NodeKindName(kind), path.c_str(), unmade.c_str());
            continue;
        }
        check(kind);
        ::unlink(path.c_str());
    }
}

}  // namespace testsupport
