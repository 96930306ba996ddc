/*
 * Runs a helper program with posix_spawnp, with stdin from /dev/null and stdout and stderr into
 * two pipes. It reads both pipes with poll until each closes, then reaps the child for its exit
 * code. Draining both at once keeps a child that fills one pipe from stalling while the other is
 * being read.
 */
#include "runner/cli/farm_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace quil::runner {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // O_CLOEXEC keeps these ends out of other spawned programs; the dup2 onto fds 1 and 2 in
        // the child does not carry the flag. On failure both ends are -1, which the caller checks.
        if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("Cannot run an empty command.");
    const auto fail = [&](int error) {
        return std::runtime_error("Cannot run " + argv[0] + ": " + std::strerror(error) + ".");
    };
    Pipe out, err;
    if (out.fd[0] < 0 || err.fd[0] < 0) throw fail(errno);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw fail(spawned);
    // The parent's write ends must close, or read would never see end-of-file while this process
    // still holds a writer.
    out.closeEnd(1);
    err.closeEnd(1);

    ProgramRun run;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores a negative fd, so a closed stream is skipped both there and here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) into[i]->append(buffer, std::size_t(n));
            else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a child killed by SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return run;
}

}  // namespace quil::runner
