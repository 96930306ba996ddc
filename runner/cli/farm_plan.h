#pragma once
// A render split into chunks of frames for a render farm: what each chunk runs,
// which chunks are still missing, and the scripts that run them.
//
// Every chunk is an ordinary `quillane render --frames A-B` of the same source
// with the same parameters, read from a copy of the resolved project kept in
// the job's work folder (the user's project is never read or written on the
// farm, so editing it during a render cannot mix settings between chunks).
//   - An image sequence is written straight to its final names; each frame is
//     written under a temporary name and renamed (frame_writer.h), so a killed
//     chunk leaves whole frames only.
//   - A video is rendered as 32-bit float TIFF frames in the work folder
//     (lossless: the exact pixels the one-process render would encode) and a
//     join step (`quillane join`) encodes them once into the video, so the
//     result is the one-process render's.
// A chunk is done when every one of its frames is on disk (final frames, or
// intermediates for a video); resubmitting runs only the chunks not done.
// When the job's settings changed since the last submission (project, source,
// options, range, chunk size), every chunk counts as missing.
//
// The work folder is "OUTNAME.farm" beside the output ('%' in the name becomes
// '_', since Slurm reads '%' in paths as its own patterns):
//   project.json, job.txt (the settings the done chunks were made with),
//   frames/frame.%06d.tif (a video's intermediates, deleted once the join
//   has succeeded, so a later resubmission renders every chunk again), logs/chunk-K.log,
//   logs/join.log, status/chunk-K.exit and status/join.exit (the exit code,
//   written when the step ends), render.sh (`--farm script`), slurm-chunks.sh
//   and slurm-join.sh.
#include <string>
#include <vector>

namespace quil::runner {

enum class FarmKind { slurm, script };

// The farm options of `quillane render`.
struct FarmRequest {
    FarmKind kind = FarmKind::slurm;
    long long chunk = 24;   // frames per chunk, at least 1
    std::string partition;  // Slurm partition; "" for the cluster's default
    bool wait = false;      // Slurm: follow the job until it ends
};

struct FarmJob {
    std::string tool;     // absolute path of the quillane executable every step runs
    std::string source;   // absolute paths
    std::string out;
    std::string work;     // the work folder (farmWorkFolder(out))
    std::vector<std::string> renderOptions;  // passed to every chunk as they are (--fps 24, --bits 16, ...)
    long long first = 0;  // frames of the whole job
    long long last = 0;
    long long chunk = 24;
    double fps = 24;      // a video's rate
    bool video = false;   // .mp4 / .mov output: chunks render intermediates, then a join
};

struct FarmChunk {
    int index = 0;        // 0 for the first frames
    long long first = 0;
    long long last = 0;
};

// The chunks of frames first..last, `size` frames each (the last may be
// shorter). Throws std::runtime_error("The farm splits into at most 100000
// chunks, not N; use a larger --chunk.").
std::vector<FarmChunk> farmChunks(long long first, long long last, long long size);

// The work folder of the output `out` (see above).
std::string farmWorkFolder(const std::string& out);
std::string farmProjectPath(const FarmJob& job);
// A video's intermediate frames ("WORK/frames/frame.%06d.tif").
std::string farmIntermediatePattern(const FarmJob& job);
std::string farmChunkLog(const FarmJob& job, int index);
std::string farmChunkStatus(const FarmJob& job, int index);
std::string farmJoinLog(const FarmJob& job);
std::string farmJoinStatus(const FarmJob& job);

// The command line of a chunk and of the join step, as argv.
std::vector<std::string> farmChunkCommand(const FarmJob& job, const FarmChunk& chunk);
std::vector<std::string> farmJoinCommand(const FarmJob& job);

// Whether every frame of the chunk is on disk as a regular file.
bool farmChunkDone(const FarmJob& job, const FarmChunk& chunk);

// The settings that decide what a chunk's frames hold (the chunk command
// template and the project text), one per line: job.txt.
std::string farmJobText(const FarmJob& job, const std::string& projectText);

// `text` as one shell word: single-quoted unless it is made only of characters
// no shell treats specially ('' for the empty text); a ' inside is written '\''.
std::string shellQuote(const std::string& text);
// argv as one shell command line, every word quoted as needed.
std::string shellCommand(const std::vector<std::string>& argv);

// render.sh: one line per chunk of `todo`, then the join line (videos).
std::string farmScript(const FarmJob& job, const std::vector<FarmChunk>& todo);
// The Slurm array script (the task id is the chunk index; every chunk of
// `todo` has a case) and the join script. Each writes its log and its status
// file.
std::string slurmChunkScript(const FarmJob& job, const std::vector<FarmChunk>& todo);
std::string slurmJoinScript(const FarmJob& job);

}  // namespace quil::runner
