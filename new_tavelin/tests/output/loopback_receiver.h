#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tav::test {

using Datagram = std::vector<std::uint8_t>;

// A plain POSIX datagram socket on 127.0.0.1 with a large receive buffer, so that what the
// output sends is read by a reader that shares none of its code.
class LoopbackReceiver {
public:
    LoopbackReceiver()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int big = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackReceiver() { ::close(fd_); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    quint16 port() const { return port_; }

    // Up to n datagrams, waiting at most timeoutMs for each.
    std::vector<Datagram> take(std::size_t n, int timeoutMs = 5000)
    {
        std::vector<Datagram> out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                break;
            }
            Datagram d(4096);
            const ssize_t got = ::recv(fd_, d.data(), d.size(), 0);
            if (got < 0) {
                break;
            }
            d.resize(std::size_t(got));
            out.push_back(std::move(d));
        }
        return out;
    }
    // What has already arrived.
    std::vector<Datagram> pending() { return take(100000, 0); }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace tav::test
