/*
 * Opens a loopback listening socket on a port the kernel chooses and runs a thread that accepts,
 * counts and closes connections until the destructor stops it.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quil::test {

TcpListener::TcpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    socklen_t size = sizeof address;
    // If any step fails, the socket is closed and the constructor throws; getsockname reads back
    // the port the kernel assigned.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("tcp listener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll timeout lets the loop check stop_ often, so the destructor's join
            // waits at most about that long.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            // Counted before closing, so a client sees the count before it sees the connection
            // closed.
            ++connections_;
            ::close(client);
        }
    });
}

TcpListener::~TcpListener() {
    stop_ = true;
    // The thread is joined before the socket is closed, so it never polls a closed descriptor.
    thread_.join();
    ::close(fd_);
}

}  // namespace quil::test
