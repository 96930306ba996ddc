/*
 * Queues the foreground kernel on a caller's OpenCL queue, building the kernel lazily for each
 * (context, device) and keeping recently used layer images on the device. render checks the
 * buffers and strides, takes the lock, and replaces non-finite settings by calling itself again.
 * It then either runs a single pass through onePass or chains single-layer renders through two
 * scratch frames that take turns as source and destination. onePass calls ensureKernel first,
 * which can clear the upload cache, then uploads the layers' images, rebuilds the cache, and sets
 * the eight kernel arguments before enqueueing. All state lives in Impl, guarded by a recursive
 * mutex because render re-enters itself while holding it.
 */
#include "compositing/opencl_renderer.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "compositing/finite_layers.h"
#include "compositing/gpu_records.h"
#include "compositing/opencl_handle.h"

namespace quil {
namespace {

// Layer images kept on the device.
constexpr std::size_t kUploadsKept = 6;
// Largest work-group height.
constexpr std::size_t kGroupRows = 8;

// A Surface carries the cl_mem handle in its float* data field; this turns it back into the handle
// that clSetKernelArg takes.
cl_mem bufferOf(const Surface& s) { return reinterpret_cast<cl_mem>(s.data); }

// A layer image on the device; the entry keeps the image alive, so its address
// stays a valid identity.
struct Upload {
    SharedRGBA image;
    // Copying an Upload retains this buffer, so the same device copy can sit in both a pass's kept
    // list and the cache without being released early.
    ClMem buffer;
};

}  // namespace

// Three caches, each tied to what it was made for: the kernel to context and device, the uploads
// to that same context, and the scratch frames to queue, context and size.
struct OpenCLRenderer::Impl {
    // The kernel, built for this context and device.
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    ClProgram program;
    ClKernel kernel;
    // Chosen in ensureKernel; onePass rounds the global range up to whole multiples of these.
    std::size_t groupWidth = 1, groupHeight = 1;
    // Bound in place of absent layer images (16 zero bytes).
    ClMem dummy;
    // Most recently used first, at most kUploadsKept entries after each pass; cleared when the
    // kernel is rebuilt, because the buffers belong to the old context.
    std::vector<Upload> uploads;
    // Recursive because render calls itself, for finite settings and for each layer step, while
    // already holding the lock.
    std::recursive_mutex mutex;
    // Layer-by-layer frames, for scratchQueue (in scratchContext) and a source
    // of scratchBytes.
    ClMem scratch[2];
    cl_command_queue scratchQueue = nullptr;
    cl_context scratchContext = nullptr;
    // Together with scratchQueue and scratchContext, the key that ensureScratch compares to decide
    // whether to reuse the frames.
    std::size_t scratchBytes = 0;

    // Read only when ensureKernel builds; setKernelSource changes it without forcing a rebuild.
    std::string source = foregroundKernelSource();
    Counters counters;

    void ensureKernel(cl_context queueContext, cl_device_id queueDevice);
    cl_mem upload(const SharedRGBA& image, std::vector<Upload>& kept);
    void onePass(cl_command_queue queue, const Surface& src, const Surface& dst, Window window,
                 const std::vector<PreparedLayer>& layers);
    void ensureScratch(cl_command_queue queue, cl_context queueContext, std::size_t bytes);
};

namespace {

template <class T>
T queueInfo(cl_command_queue queue, cl_command_queue_info what) {
    T value{};
    // A failed query reports with the same message as a missing queue.
    if (clGetCommandQueueInfo(queue, what, sizeof value, &value, nullptr) != CL_SUCCESS)
        throw std::runtime_error("Resolve did not provide OpenCL buffers/queue.");
    return value;
}

// Two calls: one to get the size, one to fill the text. Trailing NULs, newlines and spaces are
// trimmed, and "no build log" stands in when a query fails or nothing remains.
std::string buildLog(cl_program program, cl_device_id device) {
    std::size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return "no build log";
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
        return "no build log";
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n' || log.back() == ' ')) log.pop_back();
    return log.empty() ? "no build log" : log;
}

// Options of the kernel build: OpenCL C 1.2 with no relaxed math; divisions and
// square roots correctly rounded, as on the CPU, where the device can.
std::string buildOptions(cl_device_id device) {
    std::string options = "-cl-std=CL1.2";
    cl_device_fp_config fp = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_SINGLE_FP_CONFIG, sizeof fp, &fp, nullptr) == CL_SUCCESS &&
        (fp & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT))
        options += " -cl-fp32-correctly-rounded-divide-sqrt";
    return options;
}

}  // namespace

void OpenCLRenderer::Impl::ensureKernel(cl_context queueContext, cl_device_id queueDevice) {
    // A changed source alone does not rebuild; only a new context or device, or no kernel yet,
    // gets past this.
    if (kernel && queueContext == context && queueDevice == device) return;
    // Everything is made aside and kept only when all of it worked, so a failure
    // leaves the previous kernel in place.
    const char* text = source.c_str();
    const std::size_t length = source.size();
    cl_int err = CL_SUCCESS;
    // Owning handles from the start, so any throw below releases what was made so far.
    ClProgram newProgram(clCreateProgramWithSource(queueContext, 1, &text, &length, &err));
    if (err != CL_SUCCESS || !newProgram) throw std::runtime_error("Could not compile the OpenCL foreground kernel.");
    const std::string options = buildOptions(queueDevice);
    if (clBuildProgram(newProgram.get(), 1, &queueDevice, options.c_str(), nullptr, nullptr) != CL_SUCCESS)
        throw std::runtime_error("OpenCL kernel: " + buildLog(newProgram.get(), queueDevice));
    ClKernel newKernel(clCreateKernel(newProgram.get(), "foreground", &err));
    if (err != CL_SUCCESS || !newKernel) throw std::runtime_error("Could not compile the OpenCL foreground kernel.");

    // Work groups as wide as the kernel's preferred multiple, up to 8 rows high.
    std::size_t multiple = 1, most = 1;
    std::size_t items[3] = {1, 1, 1};
    if (clGetKernelWorkGroupInfo(newKernel.get(), queueDevice, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                 sizeof multiple, &multiple, nullptr) != CL_SUCCESS ||
        clGetKernelWorkGroupInfo(newKernel.get(), queueDevice, CL_KERNEL_WORK_GROUP_SIZE, sizeof most, &most,
                                 nullptr) != CL_SUCCESS ||
        clGetDeviceInfo(queueDevice, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof items, items, nullptr) != CL_SUCCESS)
        throw std::runtime_error("Could not compile the OpenCL foreground kernel.");
    // Example: multiple 32, most 256, item limits 1024 × 1024 give width 32 and height min(256/32,
    // 8, 1024) = 8, a 256-item group; max with 1 guards against zero answers.
    const std::size_t width = std::max<std::size_t>(1, std::min({multiple, most, items[0]}));
    const std::size_t height = std::max<std::size_t>(1, std::min({most / width, kGroupRows, items[1]}));

    const float zeros[4] = {0, 0, 0, 0};
    // One float4 of zeros, bound to every layer slot a pass does not fill.
    ClMem newDummy(clCreateBuffer(queueContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof zeros,
                                  const_cast<float*>(zeros), &err));
    if (err != CL_SUCCESS || !newDummy) throw std::runtime_error("Could not allocate OpenCL asset buffer.");

    context = queueContext;
    device = queueDevice;
    program = std::move(newProgram);
    kernel = std::move(newKernel);
    groupWidth = width;
    groupHeight = height;
    dummy = std::move(newDummy);
    uploads.clear();
    ++counters.builds;
}

// Looks first in this pass's list, then in the cache (copying the entry retains the buffer), and
// only then copies the pixels to the device. The returned handle stays valid while the kept entry
// lives.
cl_mem OpenCLRenderer::Impl::upload(const SharedRGBA& image, std::vector<Upload>& kept) {
    for (const Upload& u : kept)
        if (u.image == image) return u.buffer.get();
    for (const Upload& u : uploads)
        if (u.image == image) {
            kept.push_back(u);
            return u.buffer.get();
        }
    // Four floats per pixel: for example, 100 × 50 pixels need 80,000 bytes. An image with no
    // pixels gets the dummy and is not cached.
    const std::size_t bytes = std::size_t(image->width) * std::size_t(image->height) * 16;
    if (bytes == 0) return dummy.get();
    cl_int err = CL_SUCCESS;
    ClMem buffer(clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                                const_cast<float*>(image->pixels.data()), &err));
    if (err != CL_SUCCESS || !buffer) throw std::runtime_error("Could not allocate OpenCL asset buffer.");
    ++counters.uploads;
    kept.push_back({image, std::move(buffer)});
    return kept.back().buffer.get();
}

void OpenCLRenderer::Impl::onePass(cl_command_queue queue, const Surface& src, const Surface& dst, Window window,
                                   const std::vector<PreparedLayer>& layers) {
    // This must come first: a rebuild replaces the dummy and empties the cache that upload
    // searches.
    ensureKernel(queueInfo<cl_context>(queue, CL_QUEUE_CONTEXT), queueInfo<cl_device_id>(queue, CL_QUEUE_DEVICE));

    // The layers' images on the device; then, after them, the most recent of the
    // others while there is room.
    const int count = int(std::min<std::size_t>(layers.size(), gpu::kLayersPerPass));
    std::vector<Upload> kept;
    // Four slots, matching kernel arguments 2 to 5; unused ones keep the zero dummy.
    cl_mem images[gpu::kLayersPerPass] = {dummy.get(), dummy.get(), dummy.get(), dummy.get()};
    gpu::Layers records;
    for (int i = 0; i < count; ++i) {
        images[i] = upload(layers[i].asset, kept);
        records.layer[i] = gpu::layerFor(layers[i]);
    }
    for (Upload& u : uploads) {
        if (kept.size() >= kUploadsKept) break;
        const bool current = std::any_of(kept.begin(), kept.end(), [&](const Upload& k) { return k.image == u.image; });
        if (!current) kept.push_back(std::move(u));
    }
    uploads = std::move(kept);

    const Window clipped{std::max(window.x0, dst.x0), std::max(window.y0, dst.y0), std::min(window.x1, dst.x1),
                         std::min(window.y1, dst.y1)};
    // An empty window returns after the cache update, queueing nothing and counting no pass.
    if (clipped.x0 >= clipped.x1 || clipped.y0 >= clipped.y1) return;
    const gpu::Config config = gpu::configFor(src, dst, clipped, count);

    const cl_mem source = bufferOf(src), destination = bufferOf(dst);
    cl_kernel k = kernel.get();
    bool ok = clSetKernelArg(k, 0, sizeof(cl_mem), &source) == CL_SUCCESS &&
              clSetKernelArg(k, 1, sizeof(cl_mem), &destination) == CL_SUCCESS;
    for (int i = 0; i < gpu::kLayersPerPass; ++i) ok = ok && clSetKernelArg(k, 2 + i, sizeof(cl_mem), &images[i]) == CL_SUCCESS;
    ok = ok && clSetKernelArg(k, 6, sizeof config, &config) == CL_SUCCESS &&
         clSetKernelArg(k, 7, sizeof records, &records) == CL_SUCCESS;
    const std::size_t w = std::size_t(clipped.x1 - clipped.x0), h = std::size_t(clipped.y1 - clipped.y0);
    const std::size_t local[2] = {groupWidth, groupHeight};
    // Rounded up to whole groups: for example, w = 100 with groups 32 wide gives 128 items across.
    const std::size_t global[2] = {(w + local[0] - 1) / local[0] * local[0], (h + local[1] - 1) / local[1] * local[1]};
    ok = ok && clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, local, 0, nullptr, nullptr) == CL_SUCCESS;
    if (!ok) throw std::runtime_error("Could not queue the OpenCL foreground kernel.");
    ++counters.passes;
    clFlush(queue);  // on its way to the device; nobody waits here
}

void OpenCLRenderer::Impl::ensureScratch(cl_command_queue queue, cl_context queueContext, std::size_t bytes) {
    // Reuses the frames only when queue, context and size all match and they exist.
    if (scratchQueue == queue && scratchContext == queueContext && scratchBytes == bytes && scratch[0]) return;
    ClMem made[2];
    for (ClMem& m : made) {
        cl_int err = CL_SUCCESS;
        // At least 16 bytes, since OpenCL rejects zero-size buffers, such as for an empty source.
        m = ClMem(clCreateBuffer(queueContext, CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS, std::max<std::size_t>(bytes, 16),
                                 nullptr, &err));
        if (err != CL_SUCCESS || !m) throw std::runtime_error("Cannot allocate glass compositing buffers.");
    }
    // Assigned only after both are made, so a failed allocation keeps the previous frames.
    scratch[0] = std::move(made[0]);
    scratch[1] = std::move(made[1]);
    scratchQueue = queue;
    scratchContext = queueContext;
    scratchBytes = bytes;
}

OpenCLRenderer::OpenCLRenderer() : impl_(std::make_unique<Impl>()) {}
OpenCLRenderer::~OpenCLRenderer() = default;

void OpenCLRenderer::render(cl_command_queue queue, const Surface& source, const Surface& destination,
                            Window window, const std::vector<PreparedLayer>& layersIn) {
    if (!queue || !source.data || !destination.data)
        throw std::runtime_error("Resolve did not provide OpenCL buffers/queue.");
    if (source.rowBytes % 16 != 0 || destination.rowBytes % 16 != 0)
        throw std::runtime_error("OpenCL RGBA row stride must be aligned to 16 bytes.");
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    // Re-enters with withFiniteSettings' copy; the recursive lock allows this.
    if (!std::all_of(layersIn.begin(), layersIn.end(), finiteSettings)) {
        render(queue, source, destination, window, withFiniteSettings(layersIn));
        return;
    }
    const std::vector<PreparedLayer>& layers = layersIn;
    const bool glass = std::any_of(layers.begin(), layers.end(), [](const PreparedLayer& l) { return l.glassKind != 0; });
    // Examples: three plain layers or one glass layer run as one pass; two layers with glass, or
    // five layers, go layer by layer.
    if (layers.size() <= std::size_t(gpu::kLayersPerPass) && !(layers.size() >= 2 && glass)) {
        impl_->onePass(queue, source, destination, window, layers);
        return;
    }

    // Layer by layer: each layer over the result of the ones below it, in two
    // scratch frames of the source's bounds (premultiplied, no flags, packed
    // rows); only the last step writes the destination.
    const std::int32_t w = std::max(source.x1 - source.x0, 0), h = std::max(source.y1 - source.y0, 0);
    // The size is w·h·16 bytes, with negative extents clamped to 0 above.
    impl_->ensureScratch(queue, queueInfo<cl_context>(queue, CL_QUEUE_CONTEXT), std::size_t(w) * std::size_t(h) * 16);
    Surface below = source;
    const std::size_t n = layers.size();
    // With three layers: layer 0 goes source → scratch[0], layer 1 scratch[0] → scratch[1], layer
    // 2 scratch[1] → destination in the caller's window. Each call carries one layer, so it takes
    // the single-pass path.
    for (std::size_t k = 0; k < n; ++k) {
        if (k == n - 1) {
            render(queue, below, destination, window, {layers[k]});
            break;
        }
        Surface step;
        step.data = reinterpret_cast<float*>(impl_->scratch[k % 2].get());
        step.x0 = source.x0;
        step.y0 = source.y0;
        step.x1 = source.x0 + w;
        step.y1 = source.y0 + h;
        // Packed and positive; a multiple of 16, so the step passes render's stride check.
        step.rowBytes = w * 16;
        render(queue, below, step, Window{step.x0, step.y0, step.x1, step.y1}, {layers[k]});
        below = step;
    }
}

OpenCLRenderer::Counters OpenCLRenderer::counters() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    // A copy taken under the lock, so the three counts come from the same moment.
    return impl_->counters;
}

void OpenCLRenderer::setKernelSource(std::string source) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->source = std::move(source);
}

}  // namespace quil
