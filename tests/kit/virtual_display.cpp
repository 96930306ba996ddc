#include "kit/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quil::test {

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        problem_ = "cannot make a pipe for Xvfb";
        return;
    }
    // -noreset: by default the server resets when its last client leaves, and
    // refuses connections while it does; a test that closes one window and opens
    // the next would then find no display now and then.
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int ready[2];  // the child reports a failed exec here (close-on-exec: silence means it ran)
    if (devNull < 0 || pipe2(ready, O_CLOEXEC) != 0) {
        problem_ = "cannot prepare Xvfb's descriptors";
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here. The server goes when this test
        // process goes, however it ends (a crash or exit() runs no destructor).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        dup2(fds[1], 3);  // dup2 clears close-on-exec
        execvp("Xvfb", argv.data());
        const int error = errno;
        if (write(ready[1], &error, sizeof error) < 0) _exit(127);
        _exit(127);
    }
    close(devNull);
    close(ready[1]);
    close(fds[1]);
    int spawned = pid < 0 ? errno : 0;
    if (pid > 0 && read(ready[0], &spawned, sizeof spawned) != sizeof spawned) spawned = 0;
    close(ready[0]);
    if (spawned != 0) {
        if (pid > 0) waitpid(pid, nullptr, 0);
        close(fds[0]);
        problem_ = spawned == ENOENT ? "Xvfb is not installed (Debian package xvfb)"
                                     : std::string("cannot start Xvfb: ") + std::strerror(spawned);
        return;
    }
    // Xvfb writes its display number and a newline once it accepts clients.
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        problem_ = "Xvfb did not start";
        return;
    }
    pid_ = pid;
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace quil::test
