#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "io/devices/io_dev.h"
#include "remoting/exceptions_serializer.h"

// Packets built by hand, byte by byte, so that tests say what travels on the wire without going
// through the code under test.
namespace remotingtest {

template <class T>
std::string Le(T value) {
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

inline std::string Header(uint64_t counter, int32_t kind) {
    return Le(counter) + Le(kind);
}
inline std::string DataPacket(uint64_t counter, const std::string& payload) {
    return Header(counter, 0) + Le(static_cast<uint32_t>(payload.size())) + payload;
}
inline std::string EndPacket(uint64_t counter, int32_t code = -1, const std::string& text = "") {
    std::string packet = Header(counter, 1) + Le(code);
    if (code <= -2 && code >= -4) {
        if (code == -4) packet += Le(int32_t{77});
        packet += Le(static_cast<uint32_t>(text.size())) + text;
    }
    return packet;
}
// An exception packet in the form of PlainTextSerializer.
inline std::string ExceptionPacket(uint64_t counter, const std::string& text) {
    return Header(counter, 2) + Le(static_cast<uint32_t>(text.size())) + text;
}

// The exceptions coder of these tests: the failure's text as a uint32 length and its bytes, read
// back as a runtime_exc_t.
class PlainTextSerializer : public remoting::IExceptionsSerializer {
public:
    void Serialize(const std::exception& e, io::binary_stream_tt& stream) override {
        stream.WriteString(e.what());
    }
    boost::shared_ptr<exc::exc_base_t> Deserialize(io::binary_stream_tt& stream) override {
        std::string text;
        stream.ReadString(text);
        return boost::make_shared<exc::runtime_exc_t>(text);
    }
};

// One end of a socketpair as a device: reads wait for all the bytes asked for (0 at the peer's
// end), writes send all; Close shuts the socket down so that the peer sees the end at once.
class SocketEnd : public io::io_dev_t, public io::closeable_dev_t {
public:
    explicit SocketEnd(int fd) : m_fd(fd) {}
    ~SocketEnd() override { ::close(m_fd); }
    size_t Read(void* buf, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(m_fd, static_cast<char*>(buf) + done, size - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw posix::errno_exc_t("recv failed", errno);
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    size_t Write(const void* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_fd, static_cast<const char*>(data) + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw posix::errno_exc_t("send failed", errno);
            done += static_cast<size_t>(n);
        }
        return done;
    }
    void Close() override {
        ++closeCount;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    int Fd() const { return m_fd; }
    int closeCount = 0;

private:
    int m_fd;
};

inline std::pair<boost::shared_ptr<SocketEnd>, boost::shared_ptr<SocketEnd>> SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw posix::errno_exc_t("socketpair failed", errno);
    return {boost::make_shared<SocketEnd>(fds[0]), boost::make_shared<SocketEnd>(fds[1])};
}

}  // namespace remotingtest
