#pragma once
// One background preview run and the record it shares with the studio.
//
// The studio builds a PreviewJob from its working state, a background worker
// fills it (studio/preview_worker.h) and hands it over whole through the
// PreviewGeneration; the studio reads it only after taking it out. Nothing else
// is shared: the images and video decoders both sides' layer copies point to
// are immutable once published, or used by the running worker alone.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "image/rgba.h"
#include "studio/preview_bitmap.h"
#include "studio/scene_layer.h"

namespace quil {

struct PreviewJob {
    SceneLayers layers;                // copy of the studio's three layers, filled in by the worker
    std::array<SharedRGBA, 3> raw;     // each layer's undefocused source at preview size (null: none yet)
    std::array<bool, 3> dirty{};       // layers whose media are to be prepared again
    std::array<std::uint64_t, 3> revision{};  // the layers' content revisions when the job started
    std::array<PreviewBitmap, 3> textures;    // the prepared layers' textures (for dirty, enabled layers)
    SharedRGBA plate;                  // the shot frame, host row order (bottom row first)
    std::string resources;             // the bundle's resource folder (included assets)
    std::string error;                 // why the job failed; empty when it succeeded
    PreviewBitmap composite;           // the composite (Camera mode only), rows top to bottom
    double playbackSeconds = 0;        // video preview clock: seconds added to every video layer's time
    std::uint64_t generation = 0;      // the request counter when the job started
    bool locked = false;               // the view was in Camera mode: composite the layers over the plate
};

// Shared between the studio and its background jobs for the studio's lifetime.
struct PreviewGeneration {
    std::mutex lock;                         // guards `done`
    std::shared_ptr<PreviewJob> done;        // the last finished job, null once taken
    std::atomic<std::uint64_t> counter{0};   // preview requests so far; only grows
    std::atomic<bool> closed{false};         // once true the studio never previews again
};

// Stores a finished job for the studio to take (replacing one not yet taken).
void publishPreviewJob(PreviewGeneration& generation, std::shared_ptr<PreviewJob> job);

// Takes the finished job out of the generation: null when there is none.
std::shared_ptr<PreviewJob> takePreviewJob(PreviewGeneration& generation);

}  // namespace quil
