/*
 * Finds the first OpenCL device the system offers, builds a context and an in-order queue on it,
 * and offers blocking buffer transfers. The helpers ask OpenCL twice, first for a size or count
 * and then for the contents. The constructor and openCLUnavailable both go through firstDevice, so
 * the availability check picks the same device the constructor opens.
 */
#include "compositing/opencl_device.h"

#include <stdexcept>
#include <vector>

namespace quil {
namespace {

std::string platformInfo(cl_platform_id platform, cl_platform_info what) {
    std::size_t size = 0;
    // A failed query or a zero size gives an empty string, so the name loses that part instead of
    // throwing.
    if (clGetPlatformInfo(platform, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string text(size, '\0');
    if (clGetPlatformInfo(platform, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
    // The reported size includes the terminating NUL; cutting at the first NUL leaves only the
    // text.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

std::string deviceInfo(cl_device_id device, cl_device_info what) {
    std::size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string text(size, '\0');
    if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

std::vector<cl_platform_id> platforms() {
    cl_uint count = 0;
    // No platforms, or a failed count, gives an empty list, which both callers take as no device.
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return {};
    std::vector<cl_platform_id> ids(count);
    if (clGetPlatformIDs(count, ids.data(), nullptr) != CL_SUCCESS) return {};
    return ids;
}

// The first device of the first platform that has one.
bool firstDevice(cl_platform_id& platform, cl_device_id& device) {
    for (cl_platform_id p : platforms()) {
        cl_uint count = 0;
        // Asks for at most one device; count reports how many match, so count > 0 means `device`
        // was filled in.
        if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, &count) == CL_SUCCESS && count > 0) {
            platform = p;
            return true;
        }
    }
    return false;
}

}  // namespace

OpenCLDevice::OpenCLDevice() {
    cl_platform_id platform = nullptr;
    if (!firstDevice(platform, device_)) throw std::runtime_error("No OpenCL device.");
    name_ = platformInfo(platform, CL_PLATFORM_NAME) + " / " + deviceInfo(device_, CL_DEVICE_NAME);
    // The property list names the platform that was found and ends with 0.
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, cl_context_properties(platform), 0};
    cl_int err = CL_SUCCESS;
    context_ = ClContext(clCreateContext(props, 1, &device_, nullptr, nullptr, &err));
    // Both the error code and the handle are checked; either failing throws before any queue is
    // made.
    if (err != CL_SUCCESS || !context_) throw std::runtime_error("Could not create an OpenCL context.");
    queue_ = ClQueue(clCreateCommandQueue(context_.get(), device_, 0, &err));
    if (err != CL_SUCCESS || !queue_) throw std::runtime_error("Could not create an OpenCL command queue.");
}

ClMem OpenCLDevice::buffer(std::size_t bytes, const void* init) const {
    cl_int err = CL_SUCCESS;
    const cl_mem_flags flags = CL_MEM_READ_WRITE | (init ? CL_MEM_COPY_HOST_PTR : 0);
    // A request for 0 bytes is raised to 1 because OpenCL refuses empty buffers; with
    // CL_MEM_COPY_HOST_PTR the contents of `init` are copied when the buffer is created.
    ClMem mem(clCreateBuffer(context_.get(), flags, bytes > 0 ? bytes : 1, const_cast<void*>(init), &err));
    if (err != CL_SUCCESS || !mem) throw std::runtime_error("Could not allocate an OpenCL buffer.");
    return mem;
}

void OpenCLDevice::write(cl_mem buffer, const void* from, std::size_t bytes, std::size_t offset) const {
    // CL_TRUE makes the write blocking, so `from` may be reused as soon as this returns.
    if (clEnqueueWriteBuffer(queue_.get(), buffer, CL_TRUE, offset, bytes, from, 0, nullptr, nullptr) != CL_SUCCESS)
        throw std::runtime_error("Could not write an OpenCL buffer.");
}

void OpenCLDevice::read(cl_mem buffer, void* to, std::size_t bytes, std::size_t offset) const {
    if (clEnqueueReadBuffer(queue_.get(), buffer, CL_TRUE, offset, bytes, to, 0, nullptr, nullptr) != CL_SUCCESS)
        throw std::runtime_error("Could not read an OpenCL buffer.");
}

void OpenCLDevice::finish() const {
    if (clFinish(queue_.get()) != CL_SUCCESS) throw std::runtime_error("OpenCL work failed.");
}

std::optional<std::string> openCLUnavailable() {
    const std::vector<cl_platform_id> ids = platforms();
    if (ids.empty()) return "no OpenCL platform is installed";
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (!firstDevice(platform, device)) return "no OpenCL platform offers a device";
    return std::nullopt;
}

}  // namespace quil
