// test-labels: farm-nosan
// (One label: CTest takes -L and -LE as patterns, so "farm" and "nosan" both
// match it; the suites register one label per file. nosan: the same
// three-layer shot renders, slow in the sanitizer build, and cluster daemons
// started as root.)
// `render --farm slurm` on a one-node Slurm cluster the test starts itself
// (tests/runner/farm/one_node_slurm.sh; root only, skipped with the reason
// when the daemons cannot start): the chunks of a job array give the
// one-process render, a killed task leaves whole frames only and is reported,
// and resubmitting renders only what is missing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "kit/file_bytes.h"
#include "runner/cli/farm_process.h"
#include "runner/support/farm_shot.h"
#include "runner/support/scratch.h"

namespace {

using quil::test::contains;
using quil::test::farmShot;
using quil::test::runShell;
using quil::test::ScratchDir;
using quil::test::ToolRun;

const std::string kBundle = std::string(" --bundle ") + QUIL_REAL_BUNDLE;

// The daemons of one test, stopped (by their pid files) when it ends.
class OneNodeSlurm {
public:
    OneNodeSlurm() {
        // A short folder: munge's socket path must fit a socket address.
        char name[] = "/tmp/quil-slurm-XXXXXX";
        if (!::mkdtemp(name)) {
            problem_ = "cannot create a folder for the cluster";
            return;
        }
        dir_ = name;
        const ToolRun run = runShell(std::string(QUIL_SLURM_SCRIPT) + " start " + dir_);
        if (run.status != 0) problem_ = run.out;
        else conf_ = dir_ + "/slurm.conf";
    }
    ~OneNodeSlurm() {
        if (dir_.empty()) return;
        runShell(std::string(QUIL_SLURM_SCRIPT) + " stop " + dir_);
        std::error_code e;
        std::filesystem::remove_all(dir_, e);
    }
    // Why the cluster did not start ("" when it runs).
    const std::string& problem() const { return problem_; }
    // A shell command line run against this cluster, at most `seconds` long.
    ToolRun run(const std::string& command, int seconds = 300) const {
        return runShell("SLURM_CONF=" + conf_ + " timeout " + std::to_string(seconds) + " " + command);
    }

private:
    std::string dir_, conf_, problem_;
};

#define START_SLURM(cluster)                                                    \
    if (::geteuid() != 0) GTEST_SKIP() << "Slurm's daemons need root here";     \
    OneNodeSlurm cluster;                                                        \
    if (!cluster.problem().empty()) GTEST_SKIP() << "Slurm cannot start: " << cluster.problem()

TEST(FarmSlurm, JobArrayGivesTheOneProcessRender) {
    START_SLURM(slurm);
    const auto& shot = farmShot(kBundle);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ScratchDir dir;
    const std::string render = std::string(QUIL_TOOL) + " render --source " + shot.source + " --project " +
                               shot.project + kBundle;

    // An image sequence in 4 tasks of 24 frames, straight to the final names.
    ToolRun run = slurm.run(render + " --out " + (dir / "f.%04d.png") + " --farm slurm --chunk 24 --wait");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "submitted 4 of 4 chunks")) << run.out;
    EXPECT_TRUE(contains(run.out, "4/4 chunks done")) << run.out;
    std::string why;
    EXPECT_TRUE(quil::test::sameFrames(dir / "f.%04d.png", shot.reference, 0, 95, why)) << why;
    // Submitted again, there is nothing left to do.
    run = slurm.run(render + " --out " + (dir / "f.%04d.png") + " --farm slurm --chunk 24 --wait");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "all 4 chunks")) << run.out;

    // ProRes: lossless chunks, then the join job once every task succeeded.
    run = slurm.run(render + " --out " + (dir / "v.mov") + " --farm slurm --chunk 24 --wait");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "the join into")) << run.out;
    run = runShell(render + " --out " + (dir / "one.mov"));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string expected = quil::test::decodedFrames(dir / "one.mov");
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 96) << expected;
    EXPECT_EQ(quil::test::decodedFrames(dir / "v.mov"), expected);
}

TEST(FarmSlurm, KilledTaskLeavesWholeFramesAndResubmissionCompletesTheShot) {
    START_SLURM(slurm);
    const auto& shot = farmShot(kBundle);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ScratchDir dir;
    const std::string out = dir / "f.%04d.png";
    const std::string submit = std::string(QUIL_TOOL) + " render --source " + shot.source + " --project " +
                               shot.project + kBundle + " --out " + out + " --farm slurm --chunk 48 --wait";

    std::future<ToolRun> waiting = std::async(std::launch::async, [&] { return slurm.run(submit); });
    // Task 1 renders frames 48-95: it is killed (SIGKILL, no chance to clean
    // up) once it has written a few.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(dir / "f.0051.png") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(dir / "f.0051.png")) << waiting.get().out;
    const ToolRun jobs = slurm.run("squeue --noheader --array --format=%F", 30);
    const std::string job = jobs.out.substr(0, jobs.out.find('\n'));
    ASSERT_FALSE(job.empty()) << jobs.out;
    const ToolRun kill = slurm.run("scancel --signal=KILL --full " + job + "_1", 30);
    ASSERT_EQ(kill.status, 0) << kill.out;

    ToolRun run = waiting.get();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.out, "chunk 1 (frames 48-95) did not finish; log: " + dir.path.string() +
                                      "/f._04d.png.farm/logs/chunk-1.log"))
        << run.out;
    // Every frame under its final name is whole: the one-process render's.
    int missing = 0;
    for (long long f = 0; f <= 95; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "f.%04lld.png", f);
        if (!std::filesystem::exists(dir / name)) {
            ++missing;
            continue;
        }
        char ref[32];
        std::snprintf(ref, sizeof ref, "/f.%04lld.png", f);
        EXPECT_TRUE(quil::test::readBytes(dir / name) ==
                    quil::test::readBytes(std::filesystem::path(shot.reference).parent_path().string() + ref))
            << name;
    }
    EXPECT_GT(missing, 0) << "the task finished before it was killed";

    run = slurm.run(submit);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "submitted 1 of 2 chunks")) << run.out;
    std::string why;
    EXPECT_TRUE(quil::test::sameFrames(out, shot.reference, 0, 95, why)) << why;
}

}  // namespace
