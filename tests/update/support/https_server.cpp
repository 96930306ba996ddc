#include "update/support/https_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/scratch_dir.h"

namespace quil::test {

namespace {

struct Certificate {
    std::string cert, key;
};

const Certificate& certificate() {
    static const Certificate made = [] {
        Certificate c{scratchPath("server-cert.pem"), scratchPath("server-key.pem")};
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + c.key + "' -out '" + c.cert + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
        return c;
    }();
    return made;
}

// Reads and writes one connection, over TLS or not.
struct Connection {
    int fd;
    SSL* ssl = nullptr;

    // Returns the number of bytes read, or zero or less on close or error, from TLS or the raw
    // socket, whichever is active.
    long read(char* data, int size) { return ssl ? SSL_read(ssl, data, size) : ::recv(fd, data, size, 0); }
    // Loops because one SSL_write or send may take only part of the bytes. The first failed write
    // gives false, and MSG_NOSIGNAL keeps a closed peer from raising a signal.
    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                               : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

}  // namespace

const std::string& testCertificate() { return certificate().cert; }
const std::string& testCertificateKey() { return certificate().key; }

TestServer::TestServer(Transport transport) : transport_(transport) {
    // The client may go away while the server writes (that is what several
    // tests make it do): a write error, not a signal, in this test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (transport_ == Transport::Tls) {
        // A TLS context loaded with the generated certificate and key; it is freed in the
        // destructor.
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, testCertificate().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, testCertificateKey().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server: cannot load the certificate");
        tls_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // addr{} leaves the port at zero, so the kernel picks a free port, which getsockname then
    // reads back into port_.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once every member it reads has been set.
    thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
    (void)!::write(stopPipe_[1], "x", 1);
    if (const int fd = clientFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Takes effect at the next connection, because handle() copies the reply when it starts.
void TestServer::setReply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

std::string TestServer::url(const std::string& path) const {
    return std::string(transport_ == Transport::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           path;
}

std::string TestServer::lastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

// Polls every 5 ms. served_ rises only after a connection's socket is closed, so a true result
// means that many connections are fully finished.
bool TestServer::waitForServed(int count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (served_.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TestServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // Stopping is checked before accepting, so a connection still waiting at shutdown is never
        // handled.
        if (fds[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // Published so the destructor can shut this socket down while handle() is blocked on it.
        clientFd_ = fd;
        handle(fd);
        clientFd_ = -1;
        ::close(fd);
        ++served_;
    }
}

void TestServer::handle(int fd) {
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        reply = reply_;
    }
    // Reset for each connection, so after waitForServed they describe only the latest one.
    clientLeftEarly_ = false;
    bodyBytesSent_ = 0;

    // Waits up to `time`; false when the server is stopping or the client went
    // away. Whatever the client sends meanwhile (a TLS closing alert, say) is
    // read and dropped: past the request, only its leaving matters.
    auto pause = [&](std::chrono::milliseconds time, bool watchClient) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // When the client is not watched, its events are zero, but poll still reports a
            // hang-up or error on it.
            pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, watchClient ? short(POLLIN | POLLRDHUP) : short(0), 0}};
            // The time left is clamped at zero; a zero-millisecond poll returns at once, so a zero
            // trickle never waits.
            const int n = ::poll(fds, 2, std::max(0, static_cast<int>(left.count())));
            // A time-out means the whole wait passed with nothing else happening.
            if (n <= 0) return true;
            if (fds[0].revents) return false;
            char dropped[512];
            // Reads raw socket bytes without decrypting, since anything sent after the request is
            // thrown away; a closed or failed read means the client is gone.
            if (::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) <= 0) {
                clientLeftEarly_ = true;
                return false;
            }
        }
    };

    Connection c{fd};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
    if (tls_) {
        ssl.reset(SSL_new(static_cast<SSL_CTX*>(tls_)));
        SSL_set_fd(ssl.get(), fd);
        // A failed handshake, for example when the client rejects the certificate, ends the
        // connection without a reply. Clearing the OpenSSL error queue keeps it empty for the next
        // connection on this thread.
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        c.ssl = ssl.get();
    }

    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, stopping at 64 KiB. A closed or failed read
    // abandons the connection.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const long n = c.read(buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Only the head is stored, up to but not including the blank line.
        lastRequest_ = request.substr(0, request.find("\r\n\r\n"));
    }

    if (reply.delay.count() > 0 && !pause(reply.delay, true)) {
        clientLeftEarly_ = true;
        return;
    }
    if (reply.kind == Reply::Kind::Stall) {
        // Until the client gives up (or the server stops).
        while (pause(std::chrono::milliseconds(50), true)) {}
        clientLeftEarly_ = true;
        return;
    }
    // The request is read, then the socket is closed without sending a byte.
    if (reply.kind == Reply::Kind::CloseAtOnce) return;

    // Connection: close tells the client that the connection ends after this reply.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nConnection: close\r\n";
    for (const std::string& h : reply.headers) head += h + "\r\n";
    // An endless reply uses chunked encoding and never sends the final chunk, so no length is
    // announced and the client has to count bytes itself.
    if (reply.kind == Reply::Kind::Endless) head += "Transfer-Encoding: chunked\r\n";
    else head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    if (!c.write(head)) {
        clientLeftEarly_ = true;
        return;
    }

    if (reply.kind == Reply::Kind::Endless) {
        // The chunk size is written in hex as chunked encoding requires; 0x1000 is 4096, which
        // matches the 4096 bytes that follow.
        const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
        // With watchClient false, the loop ends only when a write fails or the server stops.
        while (pause(reply.trickle, false)) {
            if (!c.write(chunk)) {
                clientLeftEarly_ = true;
                return;
            }
            bodyBytesSent_ += 4096;
        }
        return;
    }

    // DropMidBody announces the full Content-Length but sends only half the body before closing; a
    // 37-byte body gets 18 bytes.
    const std::size_t end = reply.kind == Reply::Kind::DropMidBody ? reply.body.size() / 2 : reply.body.size();
    // A non-zero trickle sends 64-byte pieces with a pause between them; otherwise the body goes
    // out in one write.
    const std::size_t piece = reply.trickle.count() > 0 ? 64 : end;
    for (std::size_t at = 0; at < end; at += piece) {
        if (at > 0 && !pause(reply.trickle, false)) return;
        const std::size_t n = std::min(piece, end - at);
        if (!c.write(reply.body.substr(at, n))) {
            clientLeftEarly_ = true;
            return;
        }
        bodyBytesSent_ += n;
    }
    // Only a complete answer sends the TLS closing alert; every other path just closes the socket.
    if (c.ssl && reply.kind == Reply::Kind::Answer) SSL_shutdown(c.ssl);
}

}  // namespace quil::test
