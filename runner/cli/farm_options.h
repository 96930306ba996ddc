#pragma once
// The farm options of `quillane render` and the step from a prepared render
// (source checked, parameters set) to a farm job (farm_plan.h, farm_submit.h).
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runner/cli/farm_plan.h"
#include "runner/host/host.h"

namespace quil::runner {

struct FarmOptions {
    std::optional<FarmRequest> request;  // set by --farm
    bool chunk = false, partition = false, wait = false;  // which of the other options were given
    FarmRequest values;                   // their values
};

// When argv[i] is --farm, --chunk, --partition or --wait: takes it (and its
// value, advancing i) into `options` and returns true. Throws
// std::invalid_argument "--farm takes slurm or script, not \"X\".", "--chunk
// takes a whole number of frames from 1 to 1000000000, not \"X\".",
// "--partition needs a value.".
bool parseFarmOption(const std::vector<std::string>& argv, std::size_t& i, FarmOptions& options);

// "" when the options go together, else the usage problem: "--chunk,
// --partition and --wait go with --farm.", "--partition and --wait go with
// --farm slurm.".
std::string checkFarmOptions(const FarmOptions& options);

// The render the farm job repeats, chunk by chunk: what `quillane render` was
// given (paths as typed; the job makes them absolute).
struct FarmRender {
    std::string source, out, bundle;
    std::optional<double> fps;  // --fps
    int bits = 0;
    bool interactive = false;
    int overlay = 0;
    double overlayScale = 1;
    bool gpu = false;  // --gpu: each chunk composites with OpenCL
    long long first = 0, last = 0;
    double outputFps = 24;  // the rate a video is written at
};

// Makes the job (the tool is this process's executable) with the host's
// parameter values as its project, and starts it (startFarmJob). Returns the
// exit code; throws as startFarmJob does.
int startFarmRender(const FarmOptions& options, const FarmRender& render, const Host& host,
                    const std::atomic<bool>* cancel);

}  // namespace quil::runner
