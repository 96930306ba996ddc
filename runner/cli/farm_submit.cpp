/*
 * Prepares and submits a farm job's chunks, either as one local script or as Slurm jobs, and can
 * follow those jobs until they end. startFarmJob splits the frame range into chunks and sets up
 * the work folder. It compares the stored job text with the new one to decide whether earlier
 * chunk output still counts, writes the scripts, and submits an array job through submit. For a
 * video it also submits a join job that depends on the array. waitForJob polls squeue through
 * anyActive and reads each chunk's status file through exitCode, printing progress and then a
 * report for each chunk. State carried from one run to the next lives in the work folder: job.txt,
 * the status files, the logs and the frames.
 */
#include "runner/cli/farm_submit.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runner/cli/farm_process.h"
#include "runner/cli/frame_pattern.h"
#include "runner/cli/project.h"

namespace quil::runner {

namespace {

namespace fs = std::filesystem;

// Returns the whole file as raw bytes, or empty text when the file cannot be opened or read, so a
// missing job.txt differs from any non-empty job text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The exit code a step wrote, or nullopt when it has not ended (or was killed).
std::optional<int> exitCode(const std::string& statusFile) {
    std::ifstream in(statusFile);
    int code = 0;
    // Extraction fails on a missing file, an empty file or text that does not start with a number,
    // so an absent or unwritten status reads as not ended.
    if (in >> code) return code;
    return std::nullopt;
}

void makeFolder(const std::string& path) {
    std::error_code error;
    // An existing folder is not an error here; any other failure is turned into the "Cannot write
    // PATH: REASON." message that callers of startFarmJob expect.
    fs::create_directories(path, error);
    if (error) throw std::runtime_error("Cannot write " + path + ": " + error.message() + ".");
}

void writeScript(const std::string& path, const std::string& text) {
    writeFileAtomically(path, text);
    // The script is written atomically and then made executable (0755), because it is run as a
    // program rather than read.
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("Cannot write " + path + ".");
}

// Removes the regular files of frames first..last of `output` (a pattern or
// one file): frames made with other settings must not count as done.
void removeFrames(const std::string& output, long long first, long long last) {
    const std::optional<FramePattern> pattern = parseFramePattern(output);
    std::error_code error;
    if (!pattern) {
        // Without a pattern the output is a single file, which is removed only when it is a
        // regular file; symlink_status means a symlink at that name is left alone rather than
        // followed. Removal errors are ignored.
        if (fs::is_regular_file(fs::symlink_status(output, error))) fs::remove(output, error);
        return;
    }
    // Only frames actually found on disk inside first..last are removed; with a range of 10..20, a
    // frame 25 on disk stays.
    for (long long f : pattern->framesOnDisk())
        if (f >= first && f <= last && fs::is_regular_file(fs::symlink_status(pattern->path(f), error)))
            fs::remove(pattern->path(f), error);
}

// Chunk indexes joined by commas: chunks 0, 3 and 4 give "0,3,4". The result serves as the --array
// list and in messages.
std::string joinList(const std::vector<FarmChunk>& chunks) {
    std::string list;
    for (const FarmChunk& c : chunks) {
        if (!list.empty()) list += ',';
        list += std::to_string(c.index);
    }
    return list;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // An all-whitespace string has no first non-space character, so it gives empty text instead of
    // a bad substr.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// sbatch --parsable prints "ID" or "ID;CLUSTER".
std::string submit(std::vector<std::string> argv) {
    const ProgramRun run = runProgram(argv);
    // Everything before the first ';' is the id; with no ';', find returns npos and substr keeps
    // the whole output. For example, "4711;main\n" gives "4711".
    const std::string id = trim(run.out.substr(0, run.out.find(';')));
    // A non-zero exit, an empty id or an id with any non-digit is a failure. The message prefers
    // stderr and falls back to stdout when stderr is empty.
    if (run.status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("sbatch failed: " + trim(run.err.empty() ? run.out : run.err));
    return id;
}

// Whether any of the jobs `ids` ("12,13") is still queued or running. Jobs the
// controller has already forgotten count as ended.
bool anyActive(const std::string& ids) {
    // Slurm job states that count as ended; any other state squeue prints, such as PENDING or
    // RUNNING, makes the jobs active.
    static const std::set<std::string> ended = {"COMPLETED", "FAILED",    "CANCELLED",    "TIMEOUT",
                                                "NODE_FAIL", "PREEMPTED", "OUT_OF_MEMORY", "BOOT_FAIL",
                                                "DEADLINE",  "SPECIAL_EXIT"};
    for (int attempt = 0;; ++attempt) {
        // With --format=%T, squeue prints one state word per listed job or array task, and no
        // header.
        const ProgramRun run = runProgram({"squeue", "--noheader", "--jobs=" + ids, "--format=%T"});
        if (run.status == 0) {
            std::istringstream lines(run.out);
            std::string state;
            while (lines >> state)
                if (!ended.count(state)) return true;
            // Empty output, meaning no listed job is left in the queue, counts as ended.
            return false;
        }
        if (run.err.find("Invalid job id") != std::string::npos) return false;
        // The controller may be busy for a moment; a minute of failures is an error.
        if (attempt >= 30) throw std::runtime_error("squeue failed: " + trim(run.err));
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

int waitForJob(const FarmJob& job, const std::vector<FarmChunk>& todo, const std::string& arrayId,
               const std::string& joinId, const std::atomic<bool>* cancel) {
    // Builds the id list squeue is asked about: "12", "13" or "12,13", depending on which of the
    // array and join were submitted.
    const std::string all = arrayId.empty() ? joinId : joinId.empty() ? arrayId : arrayId + "," + joinId;
    // Starts at a count that can never occur, so the first pass always prints the progress line.
    std::size_t shown = std::size_t(-1);
    bool joinCancelled = false;
    for (;;) {
        const bool active = anyActive(all);
        std::size_t done = 0;
        bool failed = false;
        for (const FarmChunk& c : todo) {
            const std::optional<int> code = exitCode(farmChunkStatus(job, c.index));
            // Comparing the optional with 0 is false for nullopt, so a chunk with no status yet
            // counts neither as done nor as failed.
            if (code == 0) ++done;
            else if (code) failed = true;
        }
        if (done != shown && !todo.empty()) {
            std::printf("farm: %zu/%zu chunks done\n", done, todo.size());
            std::fflush(stdout);
            shown = done;
        }
        // A join that can never run is cancelled rather than left pending.
        if (failed && !joinId.empty() && !joinCancelled && !arrayId.empty() && !anyActive(arrayId)) {
            runProgram({"scancel", joinId});
            joinCancelled = true;
        }
        // The active state was sampled before the status files were read, so the final pass also
        // sees the statuses of jobs that had just ended.
        if (!active) break;
        // Ten sleeps of 100 ms give about one poll per second while still noticing cancel within
        // about 0.1 s. Returning here leaves the Slurm jobs running.
        for (int i = 0; i < 10; ++i) {
            if (cancel && cancel->load()) {
                std::printf("farm: stopped waiting; the jobs go on (%s)\n", all.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    int outcome = 0;
    // A join that succeeded has encoded every chunk's frames and then deleted them.
    const bool joined = !joinId.empty() && exitCode(farmJoinStatus(job)) == 0;
    for (const FarmChunk& c : todo) {
        const std::optional<int> code = exitCode(farmChunkStatus(job, c.index));
        // A successful join deletes the chunk frames, so farmChunkDone would report them missing;
        // in that case the exit code alone is trusted.
        if (code == 0 && (joined || farmChunkDone(job, c))) continue;
        outcome = 1;
        // Picks the message from three cases: the chunk exited 0 but frames are missing, it exited
        // with another code, or it has no status file.
        const std::string how = code ? code == 0 ? "left frames missing" : "failed with exit code " + std::to_string(*code)
                                     : "did not finish";
        std::printf("farm: chunk %d (frames %lld-%lld) %s; log: %s\n", c.index, c.first, c.last, how.c_str(),
                    farmChunkLog(job, c.index).c_str());
    }
    if (!joinId.empty()) {
        const std::optional<int> code = exitCode(farmJoinStatus(job));
        // This is also true for nullopt, when the join never wrote a status.
        if (code != 0) {
            // The join is only reported when every chunk succeeded; otherwise a failed chunk
            // already explains it. Either way the outcome becomes 1.
            if (outcome == 0)
                std::printf("farm: join %s; log: %s\n",
                            code ? ("failed with exit code " + std::to_string(*code)).c_str() : "did not run",
                            farmJoinLog(job).c_str());
            outcome = 1;
        }
    }
    if (outcome == 0) std::printf("farm: done: %s\n", job.out.c_str());
    else std::printf("farm: resubmit the same command to render what is missing\n");
    return outcome;
}

}  // namespace

int startFarmJob(const FarmRequest& request, const FarmJob& job, const std::string& projectText,
                 const std::atomic<bool>* cancel) {
    const std::vector<FarmChunk> chunks = farmChunks(job.first, job.last, job.chunk);
    // The work, logs and status folders are created up front; a video also needs a frames folder
    // for its intermediate images.
    for (const char* sub : {"", "/logs", "/status"}) makeFolder(job.work + sub);
    if (job.video) makeFolder(job.work + "/frames");

    const std::string jobFile = job.work + "/job.txt";
    const std::string jobText = farmJobText(job, projectText);
    const bool sameSettings = readText(jobFile) == jobText;
    if (!sameSettings) {
        // With changed settings, the old frames in range and every chunk's status are removed, so
        // nothing rendered under the old settings counts as done.
        removeFrames(job.video ? farmIntermediatePattern(job) : job.out, job.first, job.last);
        for (const FarmChunk& c : chunks) fs::remove(farmChunkStatus(job, c.index));
    }
    // These files are rewritten after the comparison, so the next submission compares against this
    // one's settings.
    writeFileAtomically(farmProjectPath(job), projectText);
    writeFileAtomically(jobFile, jobText);

    std::vector<FarmChunk> todo;
    // Under changed settings every chunk is rendered again; otherwise only the chunks
    // farmChunkDone reports incomplete are.
    for (const FarmChunk& c : chunks)
        if (!sameSettings || !farmChunkDone(job, c)) todo.push_back(c);

    if (request.kind == FarmKind::script) {
        const std::string script = job.work + "/render.sh";
        writeScript(script, farmScript(job, todo));
        std::printf("farm: wrote %s: %zu of %zu chunks to render%s\n", script.c_str(), todo.size(), chunks.size(),
                    job.video ? ", then the join" : "");
        return 0;
    }

    // A sequence with nothing left to render ends here. A video goes on to submit its join even
    // when no chunk needs rendering.
    if (todo.empty() && !job.video) {
        std::printf("farm: all %zu chunks of %s are already rendered\n", chunks.size(), job.out.c_str());
        return 0;
    }
    // Jobs run in the work folder, and Slurm's own output and error files are discarded.
    std::vector<std::string> common = {"sbatch", "--parsable", "--chdir=" + job.work, "--output=/dev/null",
                                       "--error=/dev/null"};
    if (!request.partition.empty()) common.push_back("--partition=" + request.partition);
    const std::string name = fs::path(job.out).filename().string();

    std::string arrayId, joinId;
    // The old status and log of each chunk about to run are removed, so waitForJob cannot read an
    // exit code left by an earlier run.
    for (const FarmChunk& c : todo) {
        fs::remove(farmChunkStatus(job, c.index));
        fs::remove(farmChunkLog(job, c.index));
    }
    if (!todo.empty()) {
        const std::string script = job.work + "/slurm-chunks.sh";
        writeScript(script, slurmChunkScript(job, todo));
        std::vector<std::string> argv = common;
        argv.push_back("--job-name=quillane " + name);
        // Array task ids are the chunk indexes themselves, for example "--array=0,3,4".
        argv.push_back("--array=" + joinList(todo));
        argv.push_back(script);
        arrayId = submit(argv);
        std::printf("farm: submitted %zu of %zu chunks of %s as Slurm job %s (tasks %s)\n", todo.size(), chunks.size(),
                    job.out.c_str(), arrayId.c_str(), joinList(todo).c_str());
    }
    if (job.video) {
        // The join's old status is cleared for the same reason as the chunks'.
        fs::remove(farmJoinStatus(job));
        const std::string script = job.work + "/slurm-join.sh";
        writeScript(script, slurmJoinScript(job));
        std::vector<std::string> argv = common;
        argv.push_back("--job-name=quillane join " + name);
        if (!arrayId.empty()) {
            // afterok starts the join only once every array task exits 0, and
            // --kill-on-invalid-dep has Slurm cancel it when that can no longer happen. With no
            // array submitted, the join has no dependency and can start at once.
            argv.push_back("--dependency=afterok:" + arrayId);
            argv.push_back("--kill-on-invalid-dep=yes");
        }
        argv.push_back(script);
        joinId = submit(argv);
        std::printf("farm: the join into %s is Slurm job %s\n", job.out.c_str(), joinId.c_str());
    }
    std::printf("farm: logs in %s/logs\n", job.work.c_str());
    std::fflush(stdout);
    // Without wait, a successful submission returns 0 right away.
    if (!request.wait) return 0;
    return waitForJob(job, todo, arrayId, joinId, cancel);
}

}  // namespace quil::runner
