#pragma once
// Starting a farm job (farm_plan.h): `--farm script` writes WORK/render.sh;
// `--farm slurm` submits the missing chunks as a Slurm job array (sbatch), and a
// video's join as a job that runs once every task succeeded, then prints the
// job ids. With `wait`, it follows the jobs (squeue) and prints "N/T chunks
// done" as tasks end, then each failed task with its frames and log, and
// returns the job's outcome.
//
// The settings the chunks are made with (the chunk command and the project
// text) are kept in WORK/job.txt: when they differ from the last submission's,
// the frames of the job's range already there (final frames of a sequence, a
// video's intermediates) are removed and every chunk is rendered again.
#include <atomic>
#include <string>

#include "runner/cli/farm_plan.h"

namespace quil::runner {

// Returns the process exit code: 0 submitted (or, waiting, every step
// succeeded), 1 a step failed. Prints to stdout. Throws std::runtime_error for
// what stops the submission: "Cannot write PATH: REASON.", "sbatch failed:
// MESSAGE", "Cannot run sbatch: No such file or directory." (Slurm missing).
// `cancel`, when set while waiting, stops the waiting (the jobs go on).
int startFarmJob(const FarmRequest& request, const FarmJob& job, const std::string& projectText,
                 const std::atomic<bool>* cancel);

}  // namespace quil::runner
