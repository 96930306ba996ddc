#pragma once
// An OpenCL context with one in-order command queue on the first device the
// system offers (the first platform that has one, any device type), for
// programs that render with OpenCL on their own rather than on a host's queue:
// the standalone host, previews, tests and benchmarks. Plus the buffer
// transfers they need around quil::OpenCLRenderer.
#include <cstddef>
#include <optional>
#include <string>

#include "compositing/opencl_handle.h"

namespace quil {

class OpenCLDevice {
public:
    // Throws std::runtime_error "No OpenCL device." when no platform offers a
    // device, "Could not create an OpenCL context." / "... command queue." when
    // the device refuses.
    OpenCLDevice();

    cl_context context() const { return context_.get(); }
    cl_command_queue queue() const { return queue_.get(); }
    cl_device_id device() const { return device_; }
    // "platform name / device name".
    const std::string& name() const { return name_; }

    // A read-write buffer of `bytes` (at least 1), holding a copy of `init`
    // when given, else unspecified contents. Throws std::runtime_error
    // "Could not allocate an OpenCL buffer.".
    ClMem buffer(std::size_t bytes, const void* init = nullptr) const;
    // Copies host bytes into the buffer at `offset`, after the work queued before it;
    // returns when the copy is done. Throws std::runtime_error
    // "Could not write an OpenCL buffer.".
    void write(cl_mem buffer, const void* from, std::size_t bytes, std::size_t offset = 0) const;
    // Waits for the work queued so far, then copies the buffer's bytes from
    // `offset` to host memory. Throws std::runtime_error
    // "Could not read an OpenCL buffer." (also when queued work failed).
    void read(cl_mem buffer, void* to, std::size_t bytes, std::size_t offset = 0) const;
    // Waits for the work queued so far. Throws std::runtime_error
    // "OpenCL work failed." when the queue reports an error.
    void finish() const;

private:
    ClContext context_;
    ClQueue queue_;
    cl_device_id device_ = nullptr;
    std::string name_;
};

// Why no OpenCL device can be had here (no platform, or none with a device), or
// nothing when one can; asks the system without creating anything. For callers
// that skip OpenCL work where there is none.
std::optional<std::string> openCLUnavailable();

}  // namespace quil
