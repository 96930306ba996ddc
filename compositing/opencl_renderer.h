#pragma once
// The GPU compositor on OpenCL: the picture quil::renderCPU makes (its baseline
// variant, within float rounding), computed by the kernel of
// compositing/foreground.cl, one work item per output pixel, on a command queue
// someone else owns (a host's, or an OpenCLDevice's).
//
// Surfaces and window as for quil::renderCPU (compositing/surface.h, host
// pixels, rows upwards), except that a Surface's `data` is the cl_mem buffer
// holding the frame (cast to float*): its bytes start at the frame's lowest
// address, so with negative row bytes at the top row. Buffers must belong to the
// queue's context.
//
// The kernel is built from its source text for each (context, device) a queue
// belongs to, without relaxed math. Layer images are copied to the device and
// kept, by image identity, while among the six most recently used. Work is
// queued (and flushed) and not waited for: the caller reads results after the
// queue has finished, and keeps the source and destination buffers alive until
// then (images and scratch frames are kept alive by OpenCL itself).
//
// One renderer serves one instance's renders: calls are serialised by a
// recursive lock; different renderers are independent. Creating one touches no
// OpenCL object, so a process without a device can make them freely.
#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compositing/prepare.h"
#include "compositing/surface.h"

namespace quil {

// The kernel's OpenCL C source text, as built into the library.
const char* foregroundKernelSource();

class OpenCLRenderer {
public:
    OpenCLRenderer();
    ~OpenCLRenderer();
    OpenCLRenderer(const OpenCLRenderer&) = delete;
    OpenCLRenderer& operator=(const OpenCLRenderer&) = delete;

    // Queues the composite of `layers` (bottom first) over `source` into
    // `destination` inside `window` clipped to the destination, on `queue`.
    // Non-finite layer settings are dealt with as by quil::renderCPU.
    //
    // Up to four layers run as one pass; five or more, or two or more with a
    // glass layer among them, run layer by layer through two scratch frames of
    // the source's size (kept for the next call while the queue and the size
    // stay the same), so glass refracts everything below it.
    //
    // Throws std::runtime_error before queueing anything for a pass:
    //   "Resolve did not provide OpenCL buffers/queue."       null queue or buffer;
    //   "OpenCL RGBA row stride must be aligned to 16 bytes."  rowBytes % 16 != 0;
    //   "OpenCL kernel: " + the build log                     the source does not build
    //                                                         (the previous kernel is kept);
    //   "Could not compile the OpenCL foreground kernel."     no kernel from the program;
    //   "Could not allocate OpenCL asset buffer."             a layer image cannot be copied;
    //   "Cannot allocate glass compositing buffers."          no scratch frames;
    //   "Could not queue the OpenCL foreground kernel."       the queue refuses the work.
    void render(cl_command_queue queue, const Surface& source, const Surface& destination, Window window,
                const std::vector<PreparedLayer>& layers);

    // What the renderer has done since it was made, for tests and benchmarks.
    struct Counters {
        std::int64_t builds = 0;   // kernels built (successfully)
        std::int64_t uploads = 0;  // layer images copied to a device
        std::int64_t passes = 0;   // kernel passes queued
    };
    Counters counters() const;

    // Replaces the kernel source the next build uses (the built-in text by
    // default); the kernel built so far stays in use until the queue's context
    // or device changes. For tests and tools.
    void setKernelSource(std::string source);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quil
