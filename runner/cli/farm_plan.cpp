/*
 * Plans a farm job: splits the frame range into chunks, derives every work-folder path from
 * job.work, builds the chunk and join command lines, and writes the shell text (job.txt,
 * render.sh, and the Slurm array and join scripts). Every chunk line comes from farmChunkCommand,
 * so the scripts, the job.txt text and the done check stay in step. For a video, farmChunkDone
 * looks at the intermediate frames; otherwise it looks at the final output. Paths and arguments
 * that go into shell lines pass through shellQuote, and paths inside comment lines pass through
 * commentText. Nothing here writes files or runs anything.
 */
#include "runner/cli/farm_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "runner/cli/frame_pattern.h"

namespace quil::runner {

namespace {

constexpr long long kMaxChunks = 100000;

bool isRegularFile(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// The frames of a chunk's output: `pattern` when it holds a frame number, else
// the one file.
bool allFramesOnDisk(const std::string& output, long long first, long long last) {
    const std::optional<FramePattern> pattern = parseFramePattern(output);
    // An output with no frame number is a single file, which must exist for the chunk to count as
    // done.
    if (!pattern) return isRegularFile(output);
    for (long long f = first; f <= last; ++f)
        if (!isRegularFile(pattern->path(f))) return false;
    return true;
}

std::string chunkOutput(const FarmJob& job) { return job.video ? farmIntermediatePattern(job) : job.out; }

// A chunk's command line with its frames left as the shell word `frames`
// (quoted or a variable reference, as the script needs).
std::string chunkLine(const FarmJob& job, const std::string& framesWord) {
    // A placeholder chunk puts "0-0" as the last word; it is dropped so framesWord can take its
    // place, which relies on farmChunkCommand always ending with the range.
    std::vector<std::string> argv = farmChunkCommand(job, {0, 0, 0});
    argv.pop_back();  // the frames, added unquoted below
    return shellCommand(argv) + " " + framesWord;
}

// `text` inside a script's comment line: a control character (a newline in a
// file name) would end the comment and run the rest as a command.
std::string commentText(std::string text) {
    // Tabs, newlines and other bytes below 0x20, and DEL, become '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

std::vector<FarmChunk> farmChunks(long long first, long long last, long long size) {
    if (size < 1) throw std::runtime_error("--chunk takes a number of frames of at least 1.");
    // For example, first 1, last 100, size 24 gives 99 / 24 + 1 = 5 chunks: 1-24, 25-48, 49-72,
    // 73-96 and 97-100.
    const long long count = (last - first) / size + 1;
    if (count > kMaxChunks)
        throw std::runtime_error("The farm splits into at most " + std::to_string(kMaxChunks) + " chunks, not " +
                                 std::to_string(count) + "; use a larger --chunk.");
    std::vector<FarmChunk> chunks;
    // Differences only: frames near the largest number never overflow.
    for (long long f = first;; f += size) {
        // The chunk is final when fewer than size frames remain from f. Otherwise last - f >=
        // size, so f + size - 1 and the next f never pass last.
        const bool final = last - f < size;
        chunks.push_back({int(chunks.size()), f, final ? last : f + (size - 1)});
        if (final) break;
    }
    return chunks;
}

std::string farmWorkFolder(const std::string& out) {
    const std::filesystem::path path(out);
    std::string name = path.filename().string();
    // For example, "shot.%04d.png" gets the work folder "shot._04d.png.farm".
    std::replace(name.begin(), name.end(), '%', '_');
    return (path.parent_path() / (name + ".farm")).string();
}

std::string farmProjectPath(const FarmJob& job) { return job.work + "/project.json"; }
// Six zero-padded digits: frame 7 is frame.000007.tif.
std::string farmIntermediatePattern(const FarmJob& job) { return job.work + "/frames/frame.%06d.tif"; }
std::string farmChunkLog(const FarmJob& job, int index) { return job.work + "/logs/chunk-" + std::to_string(index) + ".log"; }
std::string farmChunkStatus(const FarmJob& job, int index) {
    return job.work + "/status/chunk-" + std::to_string(index) + ".exit";
}
std::string farmJoinLog(const FarmJob& job) { return job.work + "/logs/join.log"; }
std::string farmJoinStatus(const FarmJob& job) { return job.work + "/status/join.exit"; }

std::vector<std::string> farmChunkCommand(const FarmJob& job, const FarmChunk& chunk) {
    std::vector<std::string> argv = {job.tool, "render", "--source", job.source, "--out", chunkOutput(job),
                                     "--project", farmProjectPath(job)};
    argv.insert(argv.end(), job.renderOptions.begin(), job.renderOptions.end());
    argv.push_back("--frames");
    // The range must stay the last word, because chunkLine removes it.
    argv.push_back(std::to_string(chunk.first) + "-" + std::to_string(chunk.last));
    return argv;
}

std::vector<std::string> farmJoinCommand(const FarmJob& job) {
    char fps[64];
    // Printed with 17 digits, like the render options, so the join writes at exactly the job's
    // rate.
    std::snprintf(fps, sizeof fps, "%.17g", job.fps);
    return {job.tool, "join", "--from", farmIntermediatePattern(job), "--frames",
            std::to_string(job.first) + "-" + std::to_string(job.last), "--fps", fps, "--out", job.out};
}

bool farmChunkDone(const FarmJob& job, const FarmChunk& chunk) {
    return allFramesOnDisk(chunkOutput(job), chunk.first, chunk.last);
}

std::string farmJobText(const FarmJob& job, const std::string& projectText) {
    // The frames are the word FRAMES, so the text is the same whatever chunks remain and changes
    // only with the command template, range, chunk size or project.
    return chunkLine(job, "FRAMES") + "\nframes " + std::to_string(job.first) + "-" + std::to_string(job.last) +
           " chunk " + std::to_string(job.chunk) + "\n" + projectText;
}

std::string shellQuote(const std::string& text) {
    // Only these characters pass unquoted; empty text is not plain, so it becomes ''. For example,
    // it's becomes 'it'\''s'.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':';
    });
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        // Ends the quote, adds an escaped quote, then opens the quote again.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string shellCommand(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        if (!line.empty()) line += ' ';
        line += shellQuote(word);
    }
    return line;
}

std::string farmScript(const FarmJob& job, const std::vector<FarmChunk>& todo) {
    std::string s = "#!/bin/sh\n";
    s += "# Renders " + commentText(job.out) + ", frames " + std::to_string(job.first) + "-" + std::to_string(job.last) + ", in " +
         std::to_string(todo.size()) + " chunk" + (todo.size() == 1 ? "" : "s") + " of at most " +
         std::to_string(job.chunk) + " frames.\n";
    s += "# Each line between \"# chunks\" and \"# join\" renders one chunk: they may run in any\n"
         "# order, at once, on any machine that sees these paths, e.g. with GNU parallel:\n"
         "#   sed -n '/^# chunks$/,/^# join$/{/^#/d;p}' " + commentText(shellQuote(job.work + "/render.sh")) + " | parallel\n"
         "# The join line runs once, after every chunk has succeeded. Run as a whole, this\n"
         "# script renders the chunks one after the other.\n"
         "set -e\n"
         "# chunks\n";
    for (const FarmChunk& c : todo) s += shellCommand(farmChunkCommand(job, c)) + "\n";
    s += "# join\n";
    // The float intermediates (up to 530 MB a frame at 8K) go once the video holds them.
    if (job.video)
        s += shellCommand(farmJoinCommand(job)) + " && rm -rf -- " + shellQuote(job.work + "/frames") + "\n";
    return s;
}

std::string slurmChunkScript(const FarmJob& job, const std::vector<FarmChunk>& todo) {
    std::string s = "#!/bin/bash\n"
                    "# One chunk of " + commentText(job.out) + " per task of the array; the task id is the chunk.\n"
                    "set -u\n"
                    "work=" + shellQuote(job.work) + "\n"
                    "id=${SLURM_ARRAY_TASK_ID:-}\n"
                    "case \"$id\" in\n";
    for (const FarmChunk& c : todo)
        s += "  " + std::to_string(c.index) + ") frames=" + std::to_string(c.first) + "-" + std::to_string(c.last) +
             " ;;\n";
    s += "  *) echo \"quillane: no chunk '$id' in this job\" >&2; exit 2 ;;\n"
         "esac\n"
         "exec >\"$work/logs/chunk-$id.log\" 2>&1\n"
         "rm -f \"$work/status/chunk-$id.exit\"\n" +
         chunkLine(job, "\"$frames\"") + "\n" +
         "status=$?\n"
         "printf '%s\\n' \"$status\" >\"$work/status/chunk-$id.exit.new\" &&\n"
         "  mv -f \"$work/status/chunk-$id.exit.new\" \"$work/status/chunk-$id.exit\"\n"
         "exit \"$status\"\n";
    return s;
}

std::string slurmJoinScript(const FarmJob& job) {
    // Works like the chunk script: one log, the old status removed, the intermediates deleted only
    // on a zero exit, and the status renamed into place.
    return "#!/bin/bash\n"
           "# Joins the chunks of " + commentText(job.out) + " once every chunk has succeeded.\n"
           "set -u\n"
           "work=" + shellQuote(job.work) + "\n"
           "exec >\"$work/logs/join.log\" 2>&1\n"
           "rm -f \"$work/status/join.exit\"\n" +
           shellCommand(farmJoinCommand(job)) + "\n" +
           "status=$?\n"
           "# The float intermediates (up to 530 MB a frame at 8K) go once the video holds them.\n"
           "if [ \"$status\" -eq 0 ]; then rm -rf -- \"$work/frames\"; fi\n"
           "printf '%s\\n' \"$status\" >\"$work/status/join.exit.new\" &&\n"
           "  mv -f \"$work/status/join.exit.new\" \"$work/status/join.exit\"\n"
           "exit \"$status\"\n";
}

}  // namespace quil::runner
