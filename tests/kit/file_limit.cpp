/*
 * Forks a child that lowers its own file size limit, runs f and sends the message through a pipe.
 * The parent reads until the pipe closes, reaps the child and returns the message or how the child
 * ended.
 */
#include "kit/file_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "kit/thrown_message.h"

namespace quil::test {

std::string messageWithFileLimit(std::size_t bytes, const std::function<void()>& f) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Each side closes its unused end; the parent sees end of file once the child's write end
        // closes.
        close(fds[0]);
        rlimit limit{bytes, bytes};
        // With SIGXFSZ ignored, an oversized write returns an error instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        std::string message;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            message = "(setrlimit failed)";
        } else {
            try {
                message = thrownMessage(f);
            } catch (...) {
                message = "(an exception that is no std::runtime_error)";
            }
        }
        // The limit is the child's own; the pipe is no file it limits.
        const char* p = message.data();
        std::size_t left = message.size();
        // write may send fewer bytes; resume at p until all are sent or it fails.
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n, left -= std::size_t(n);
        }
        // _exit skips atexit handlers and the static destructors copied from the parent.
        _exit(0);
    }
    close(fds[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    // Reaped only after reading, so a child with a large message never blocks on a full pipe.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(child died: " + (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                      : "exit " + std::to_string(WEXITSTATUS(status))) + ")";
    return message;
}

}  // namespace quil::test
