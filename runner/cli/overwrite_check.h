#pragma once
// Refusing a command whose output would replace one of its own inputs: a
// render written over its source (a video, a still, a frame of an image
// sequence) or over its project, and a project written over the source.
//
// Names are compared as files, not as text. Two names on disk are the same
// file when they lead to the same device and inode, so symbolic links, hard
// links, "./" and "../" forms are all seen through. A name not on disk yet is
// the same as another when both have the same file name in the same folder
// (the folders compared as files).
#include <string>

namespace quil::runner {

struct CommandFiles {
    std::string source;   // read: a file, or a frame pattern (frame_pattern.h)
    std::string project;  // read when it exists, then written; "" for none
    std::string output;   // written: a file, or a frame pattern of frames first..last; "" for none
    long long first = 0;
    long long last = 0;
};

// Throws std::runtime_error, before anything is written:
//   "Output OUT would overwrite the source SOURCE."
//   "Output OUT would overwrite frame N of the source SOURCE."
//   "Output OUT would overwrite the project PROJECT."
//   "Project PROJECT would overwrite the source SOURCE." (or "frame N of ...")
// OUT is the output file concerned (one frame's name for a pattern).
void refuseOverwritingInputs(const CommandFiles& files);

}  // namespace quil::runner
