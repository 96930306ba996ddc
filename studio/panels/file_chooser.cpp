/*
 * Runs the desktop chooser programs as child processes without a shell, captures their standard
 * output through a pipe and waits for them to exit. The first line of a chooser's output is the
 * chosen path when it exits with 0. zenity is tried first, and kdialog only when zenity could not
 * be started at all; a started chooser's failing exit or empty output means no choice.
 */
#include "studio/panels/file_chooser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace quil {

namespace {

struct Run {
    bool started = false;
    int status = -1;
    std::string out;
};

// Runs `argv` (found on PATH) with its standard output captured; no shell.
Run run(const std::vector<std::string>& words) {
    Run r;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of other children; dup2 gives the child the write end as
    // standard output without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    close(pipeFds[1]);
    if (e != 0) {
        close(pipeFds[0]);
        return r;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) r.out.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipeFds[0]);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    // 127: the program could not be run after all.
    r.started = !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127);
    return r;
}

std::optional<std::string> firstLine(const Run& r) {
    // A non-zero exit, which a cancel gives, or death by a signal yields nothing.
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) return std::nullopt;
    std::string path = r.out.substr(0, r.out.find('\n'));
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> chooseForegroundFile() {
    const char* patterns = "*.png *.jpg *.jpeg *.tif *.tiff *.mov *.mp4 *.m4v *.PNG *.JPG *.JPEG *.TIF *.TIFF *.MOV *.MP4 *.M4V";
    Run z = run({"zenity", "--file-selection", "--title=Import image or video",
                 std::string("--file-filter=Images and videos | ") + patterns});
    if (z.started) return firstLine(z);
    Run k = run({"kdialog", "--getopenfilename", ".", std::string("Images and videos (") + patterns + ")"});
    if (k.started) return firstLine(k);
    throw std::runtime_error(kNoFileChooser);
}

}  // namespace quil
