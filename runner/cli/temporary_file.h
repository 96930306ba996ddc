#pragma once
// A new file written under a temporary name beside its final name and renamed
// into place once complete: nothing half-written ever carries the final name,
// and a crash leaves the old file or the new one.
//
// The temporary is ".NAME.partial-XXXXXX" in the final name's folder (XXXXXX:
// random letters and digits; NAME cut short when needed so the whole stays
// within the 255 bytes a file name may hold, so any valid final name works).
// It is always created as a new file: a file or symbolic link already under
// that name is never opened, so nothing planted there is written through. Its
// mode is the one any new file gets (0666 less the umask). Writers write to
// the descriptor and never reopen the temporary by name.
#include <string>

namespace quil::runner {

class TemporaryFile {
public:
    // Creates the temporary for the final name `path`. Throws
    // std::runtime_error("Cannot write PATH: REASON.").
    explicit TemporaryFile(std::string path);
    // Removes the temporary unless it was committed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Open for reading and writing, at offset 0 when created.
    int fd() const { return fd_; }
    // The final name.
    const std::string& path() const { return path_; }

    // Flushes the data to the disk, closes the file and renames it over the
    // final name (a file there is replaced; a symbolic link there is replaced
    // itself, not followed). Refuses when the temporary's name no longer leads
    // to the file written. Throws std::runtime_error("Cannot write PATH:
    // REASON.") naming the final file; the temporary is then removed.
    void commit();

private:
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace quil::runner
