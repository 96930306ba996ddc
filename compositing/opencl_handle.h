#pragma once
// Owning references to OpenCL objects: each releases its object once when it
// goes away, and copies retain it.
#include <CL/cl.h>

#include <utility>

namespace quil {

template <class T, cl_int (*Retain)(T), cl_int (*Release)(T)>
class ClRef {
public:
    ClRef() = default;
    // Takes over one reference the caller owns (null: none).
    explicit ClRef(T object) : object_(object) {}
    ClRef(const ClRef& other) : object_(other.object_) {
        if (object_) Retain(object_);
    }
    ClRef(ClRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ClRef& operator=(ClRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ClRef() {
        if (object_) Release(object_);
    }

    T get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T object_ = nullptr;
};

using ClContext = ClRef<cl_context, clRetainContext, clReleaseContext>;
using ClQueue = ClRef<cl_command_queue, clRetainCommandQueue, clReleaseCommandQueue>;
using ClMem = ClRef<cl_mem, clRetainMemObject, clReleaseMemObject>;
using ClProgram = ClRef<cl_program, clRetainProgram, clReleaseProgram>;
using ClKernel = ClRef<cl_kernel, clRetainKernel, clReleaseKernel>;

}  // namespace quil
