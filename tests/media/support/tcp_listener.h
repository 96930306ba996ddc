#pragma once
// A TCP listener on 127.0.0.1 for tests that check nothing reaches the network:
// it accepts every connection on a free port, counts it and closes it at once
// (so a client that did connect fails quickly instead of waiting for an answer).
#include <atomic>
#include <thread>

namespace quil::test {

class TcpListener {
public:
    TcpListener();  // throws std::runtime_error when no socket can be bound
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int port() const { return port_; }
    // Connections accepted so far. A client that connected has been counted by
    // the time it sees the connection closed.
    int connections() const { return connections_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quil::test
