#pragma once
// A small HTTP server on 127.0.0.1 for the update tests, speaking TLS with a
// certificate made for this test program (or plain HTTP), that answers every
// connection the way the test asks: a normal answer, late, slowly, never,
// cut off, or without end. One connection at a time, on a thread of its own,
// stopped and joined by the destructor.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quil::test {

// The certificate (PEM) the server presents, made with the openssl tool on
// first use for 127.0.0.1 and trusted by the tests through the check's CA
// file setting; its key beside it.
const std::string& testCertificate();
const std::string& testCertificateKey();

struct Reply {
    enum class Kind {
        Answer,            // status line, headers, body
        Stall,             // reads the request and never answers
        CloseAtOnce,       // reads the request and closes without a byte
        DropMidBody,       // announces the whole body, sends half, closes
        Endless,           // chunked body that never ends
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body{};
    std::vector<std::string> headers{};       // extra header lines, without CRLF
    std::chrono::milliseconds delay{0};       // before the first byte of the answer
    std::chrono::milliseconds trickle{0};     // between the answer's pieces of 64 bytes
};

class TestServer {
public:
    enum class Transport { Tls, Plain };
    explicit TestServer(Transport transport = Transport::Tls);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // How the following connections are answered.
    void setReply(Reply reply);

    int port() const { return port_; }
    // "https://127.0.0.1:<port><path>" (http:// for a plain server).
    std::string url(const std::string& path = "/quillane/updates/stable.json") const;

    int connections() const { return connections_.load(); }
    // The last request's text (request line and headers).
    std::string lastRequest() const;
    // The client went away before the answer was complete (a refused, cancelled
    // or timed-out transfer); and how many body bytes had been sent by then.
    bool clientLeftEarly() const { return clientLeftEarly_.load(); }
    std::size_t bodyBytesSent() const { return bodyBytesSent_.load(); }
    // Blocks until the server has finished with `count` connections or `timeout` passed.
    bool waitForServed(int count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handle(int fd);

    Transport transport_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    void* tls_ = nullptr;  // SSL_CTX
    std::atomic<int> clientFd_{-1};
    std::atomic<int> connections_{0};
    std::atomic<int> served_{0};
    std::atomic<bool> clientLeftEarly_{false};
    std::atomic<std::size_t> bodyBytesSent_{0};
    mutable std::mutex mutex_;
    Reply reply_;
    std::string lastRequest_;
    std::thread thread_;
};

}  // namespace quil::test
