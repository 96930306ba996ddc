// test-labels: farm
// Planning a farm job: chunks cover the frames once, every value reaches the
// render exactly through the generated shell scripts whatever characters it
// holds, and a chunk counts as done only with all its frames on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/file_bytes.h"
#include "kit/thrown_message.h"
#include "runner/cli/farm_plan.h"
#include "runner/cli/farm_process.h"
#include "runner/support/scratch.h"

namespace {

using namespace quil::runner;
using quil::test::ScratchDir;

// Texts a shell would split, expand, unquote or glob.
const std::vector<std::string> kAwkward = {
    "", " ", "plain", "two words", "it's", "'", "''", "\"q\"", "$HOME", "${x:-y}", "`id`", "$(id)", "a;b", "a&b",
    "a|b", "*", "?", "[ab]", "~", "~user", "-n", "--frames", "a=b", "x\ny", "tab\there", "back\\slash", "!", "#c",
    "caf\xc3\xa9", "%04d", "{a,b}", "a>b", "<", "(x)",
};

std::string run(const std::vector<std::string>& argv) {
    const ProgramRun r = runProgram(argv);
    // A failing program is reported with its standard error, and its standard output is still
    // returned.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Ranges include both ends, chunk indices count from 0, negative frames are allowed, and the last
// chunk is cut short at the range's end.
TEST(FarmPlan, ChunksCoverTheFramesOnceInOrder) {
    const struct {
        long long first, last, size;
        std::vector<std::pair<long long, long long>> chunks;
    } cases[] = {
        {0, 95, 24, {{0, 23}, {24, 47}, {48, 71}, {72, 95}}},
        {1, 30, 8, {{1, 8}, {9, 16}, {17, 24}, {25, 30}}},
        {5, 5, 10, {{5, 5}}},
        {-3, 2, 4, {{-3, 0}, {1, 2}}},
        {0, 2, 1, {{0, 0}, {1, 1}, {2, 2}}},
        // The last frames of the range: no step past them overflows.
        {LLONG_MAX - 5, LLONG_MAX - 1, 3, {{LLONG_MAX - 5, LLONG_MAX - 3}, {LLONG_MAX - 2, LLONG_MAX - 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last) + " by " + std::to_string(c.size));
        const std::vector<FarmChunk> chunks = farmChunks(c.first, c.last, c.size);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].index, int(i));
            EXPECT_EQ(chunks[i].first, c.chunks[i].first);
            EXPECT_EQ(chunks[i].last, c.chunks[i].second);
        }
    }
    // 0-999999 in chunks of 1 would be 1000000 chunks, above the limit of 100000, and the message
    // gives that count.
    EXPECT_EQ(quil::test::thrownMessage([] { farmChunks(0, 999999, 1); }),
              "The farm splits into at most 100000 chunks, not 1000000; use a larger --chunk.");
}

TEST(FarmPlan, ShellQuotingGivesEveryTextBackUnchanged) {
    for (const char* shell : {"bash", "sh"}) {
        for (const std::string& text : kAwkward) {
            SCOPED_TRACE(std::string(shell) + ": [" + text + "]");
            // printf prints each argument followed by '|', so the quoted text must reach it as
            // exactly one word, unchanged; the empty text must still arrive as one empty word and
            // print as a lone "|".
            EXPECT_EQ(run({shell, "-c", "printf '%s|' " + shellQuote(text)}), text + "|");
        }
        // Several words stay several words.
        EXPECT_EQ(run({shell, "-c", "printf '%s|' " + shellCommand({"a b", "", "$c"})}), "a b||$c|");
    }
}

// A job whose paths hold awkward characters, run by a stand-in tool that
// records the arguments it receives (NUL-separated).
struct Recorder {
    ScratchDir dir;
    FarmJob job;
    std::string args;
    Recorder() {
        args = dir / "args";
        job.tool = dir / "tool";
        std::ofstream(job.tool) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >>" << args << "\n";
        ::chmod(job.tool.c_str(), 0755);
        // One folder name holding a quote, $HOME, backticks, double quotes, a star, a newline and
        // a tilde; the source, the output and the work folder all sit inside it.
        const std::string odd = (dir.path / "it's $HOME `x` \"y\" *\n~").string();
        std::filesystem::create_directories(odd);
        job.source = odd + "/src.%04d.png";
        job.out = odd + "/o ut.mov";
        job.work = farmWorkFolder(job.out);
        // Forwarded render options are separate words that each chunk command must carry
        // unchanged.
        job.renderOptions = {"--fps", "23.976", "--overlay-scale", "0.5"};
        job.first = 3;
        job.last = 12;
        job.chunk = 4;
        job.fps = 23.976;
        job.video = true;
        // The log, status and frames folders are made here, so the scripts run in this test find
        // them already in place.
        for (const char* sub : {"", "/logs", "/status", "/frames"}) std::filesystem::create_directories(job.work + sub);
    }
    // Splits the record at each NUL; any trailing bytes without a NUL are dropped. The file is
    // removed so the next call sees only what later runs record.
    std::vector<std::string> received() {
        const std::string bytes = quil::test::readText(args);
        std::vector<std::string> words;
        std::string word;
        for (char c : bytes) {
            if (c) word += c;
            else words.push_back(std::move(word)), word.clear();
        }
        std::filesystem::remove(args);
        return words;
    }
};

TEST(FarmPlan, ScriptsPassEveryValueExactly) {
    Recorder r;
    // Frames 3-12 in chunks of 4 give 3-6, 7-10 and 11-12.
    const std::vector<FarmChunk> chunks = farmChunks(r.job.first, r.job.last, r.job.chunk);
    ASSERT_EQ(chunks.size(), 3u);

    // Slurm: the task id picks the chunk; the exit code lands in its status file.
    const std::string array = r.job.work + "/slurm-chunks.sh";
    std::ofstream(array) << slurmChunkScript(r.job, chunks);
    for (const FarmChunk& c : chunks) {
        SCOPED_TRACE(c.index);
        // The array script picks its chunk from SLURM_ARRAY_TASK_ID, here set by env as Slurm
        // would set it for each array task.
        const ProgramRun task = runProgram({"env", "SLURM_ARRAY_TASK_ID=" + std::to_string(c.index), "bash", array});
        EXPECT_EQ(task.status, 0) << task.err;
        const std::vector<std::string> argv = farmChunkCommand(r.job, c);
        EXPECT_EQ(r.received(), std::vector<std::string>(argv.begin() + 1, argv.end()));
        EXPECT_EQ(quil::test::readText(farmChunkStatus(r.job, c.index)), "0\n");
        EXPECT_TRUE(std::filesystem::exists(farmChunkLog(r.job, c.index)));
    }
    // Task 7 matches no chunk, so the array script exits with status 2.
    EXPECT_EQ(runProgram({"env", "SLURM_ARRAY_TASK_ID=7", "bash", array}).status, 2);

    const std::string join = r.job.work + "/slurm-join.sh";
    std::ofstream(join) << slurmJoinScript(r.job);
    EXPECT_EQ(runProgram({"bash", join}).status, 0);
    const std::vector<std::string> joinArgs = farmJoinCommand(r.job);
    EXPECT_EQ(r.received(), std::vector<std::string>(joinArgs.begin() + 1, joinArgs.end()));
    EXPECT_EQ(quil::test::readText(farmJoinStatus(r.job)), "0\n");
    // The join's arguments at fixed positions: --frames with the job's whole range 3-12, and the
    // frame rate at index 7.
    EXPECT_EQ(joinArgs[4], "--frames");
    EXPECT_EQ(joinArgs[5], "3-12");
    EXPECT_EQ(joinArgs[7], "23.975999999999999");  // read back as the same double
    // After this check the frames folder is recreated, so the plain script below starts with it
    // present again.
    EXPECT_FALSE(std::filesystem::exists(r.job.work + "/frames")) << "a successful join deletes the intermediates";
    std::filesystem::create_directories(r.job.work + "/frames");

    // The plain script, run whole by sh: every chunk, then the join.
    const std::string plain = r.job.work + "/render.sh";
    // Run whole, the plain script calls the tool for each chunk in order and then once for the
    // join, so the record is all their arguments one after another.
    std::ofstream(plain) << farmScript(r.job, chunks);
    EXPECT_EQ(runProgram({"sh", plain}).status, 0);
    std::vector<std::string> expected;
    for (const FarmChunk& c : chunks) {
        const std::vector<std::string> argv = farmChunkCommand(r.job, c);
        expected.insert(expected.end(), argv.begin() + 1, argv.end());
    }
    expected.insert(expected.end(), joinArgs.begin() + 1, joinArgs.end());
    EXPECT_EQ(r.received(), expected);
    EXPECT_FALSE(std::filesystem::exists(r.job.work + "/frames"));
}

// A join that fails keeps the intermediates, so it can be run again without
// rendering a chunk; its exit code still reaches the status file and the caller.
TEST(FarmPlan, AFailedJoinKeepsTheIntermediates) {
    Recorder r;
    std::ofstream(r.job.tool) << "#!/bin/sh\nexit 3\n";
    // An intermediate frame that must outlive the failed joins.
    std::ofstream(r.job.work + "/frames/frame.000003.tif") << "x";
    const std::string join = r.job.work + "/slurm-join.sh";
    std::ofstream(join) << slurmJoinScript(r.job);
    EXPECT_EQ(runProgram({"bash", join}).status, 3);
    EXPECT_EQ(quil::test::readText(farmJoinStatus(r.job)), "3\n");
    EXPECT_TRUE(std::filesystem::exists(r.job.work + "/frames/frame.000003.tif"));

    const std::string plain = r.job.work + "/render.sh";
    // With no chunks left the plain script holds only the join, and the join's status 3 becomes
    // the script's exit status.
    std::ofstream(plain) << farmScript(r.job, {});
    EXPECT_EQ(runProgram({"sh", plain}).status, 3);
    EXPECT_TRUE(std::filesystem::exists(r.job.work + "/frames/frame.000003.tif"));
}

TEST(FarmPlan, AChunkIsDoneOnlyWithEveryFrameOnDisk) {
    ScratchDir dir;
    FarmJob job;
    job.out = dir / "f.%04d.png";
    job.work = farmWorkFolder(job.out);
    EXPECT_EQ(job.work, dir / "f._04d.png.farm");
    // Chunk index 1 covering frames 4 to 6.
    const FarmChunk chunk{1, 4, 6};
    auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    EXPECT_FALSE(farmChunkDone(job, chunk));
    touch("f.0004.png");
    touch("f.0006.png");
    EXPECT_FALSE(farmChunkDone(job, chunk)) << "frame 5 is missing";
    // A folder with a frame's name does not count as that frame.
    std::filesystem::create_directory(dir / "f.0005.png");
    EXPECT_FALSE(farmChunkDone(job, chunk)) << "a folder is no frame";
    std::filesystem::remove(dir / "f.0005.png");
    touch("f.0005.png");
    EXPECT_TRUE(farmChunkDone(job, chunk));

    // A video's chunk is done with its intermediate frames.
    job.out = dir / "v.mov";
    job.work = farmWorkFolder(job.out);
    // For a video the check looks at the intermediates in the work folder, not at the output file.
    job.video = true;
    EXPECT_FALSE(farmChunkDone(job, chunk));
    std::filesystem::create_directories(job.work + "/frames");
    // Intermediate names are frame.NNNNNN.tif, six digits; five zeros and one digit suffice for
    // frames 4 to 6.
    for (int f = 4; f <= 6; ++f) std::ofstream(job.work + "/frames/frame.00000" + std::to_string(f) + ".tif") << "x";
    EXPECT_TRUE(farmChunkDone(job, chunk));
}

}  // namespace
