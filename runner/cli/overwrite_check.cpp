#include "runner/cli/overwrite_check.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "runner/cli/frame_pattern.h"

namespace quil::runner {

namespace {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file a name leads to (symbolic links followed), or nullopt when there is none.
std::optional<FileId> fileOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The folder part ("" or ending in '/') and the file name of a path.
std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::optional<FileId> folderOf(const std::string& path) {
    const std::string folder = split(path).first;
    return fileOf(folder.empty() ? "." : folder);
}

// A file read by the command and how messages name it.
struct Input {
    FileId file;
    std::string what;  // "the source S", "frame N of the source S", "the project P"
};

std::vector<Input> sourceFiles(const std::string& source) {
    std::vector<Input> inputs;
    if (const std::optional<FramePattern> pattern = parseFramePattern(source)) {
        for (long long f : pattern->framesOnDisk())
            if (const auto file = fileOf(pattern->path(f)))
                inputs.push_back({*file, "frame " + std::to_string(f) + " of the source " + source});
    } else if (const auto file = fileOf(source)) {
        inputs.push_back({*file, "the source " + source});
    }
    return inputs;
}

// The output files already on disk, by name: the frames first..last of a pattern
// found in its folder, or the one file.
std::vector<std::string> outputsOnDisk(const CommandFiles& files) {
    std::vector<std::string> names;
    if (const std::optional<FramePattern> pattern = parseFramePattern(files.output)) {
        for (long long f : pattern->framesOnDisk())
            if (f >= files.first && f <= files.last) names.push_back(pattern->path(f));
    } else if (fileOf(files.output)) {
        names.push_back(files.output);
    }
    return names;
}

// The output file that will be written under the name `path` (not on disk yet),
// or "" when the output writes no such name.
std::string outputNamed(const CommandFiles& files, const std::string& path) {
    const auto folder = folderOf(path), outputFolder = folderOf(files.output);
    if (!folder || folder != outputFolder) return "";
    const std::string name = split(path).second;
    if (const std::optional<FramePattern> pattern = parseFramePattern(files.output)) {
        const std::optional<long long> f = pattern->frameOf(name);
        return f && *f >= files.first && *f <= files.last ? pattern->path(*f) : "";
    }
    return name == split(files.output).second ? files.output : "";
}

}  // namespace

void refuseOverwritingInputs(const CommandFiles& files) {
    std::vector<Input> inputs = sourceFiles(files.source);
    if (!files.project.empty()) {
        if (const auto project = fileOf(files.project)) {
            for (const Input& in : inputs)
                if (in.file == *project)
                    throw std::runtime_error("Project " + files.project + " would overwrite " + in.what + ".");
            inputs.push_back({*project, "the project " + files.project});
        } else if (!files.output.empty()) {
            // Written first by the command, then replaced by the output.
            const std::string out = outputNamed(files, files.project);
            if (!out.empty())
                throw std::runtime_error("Output " + out + " would overwrite the project " + files.project + ".");
        }
    }
    if (files.output.empty()) return;
    for (const std::string& out : outputsOnDisk(files)) {
        const auto file = fileOf(out);
        for (const Input& in : inputs)
            if (file && in.file == *file)
                throw std::runtime_error("Output " + out + " would overwrite " + in.what + ".");
    }
}

}  // namespace quil::runner
