#pragma once
// An X server of the test's own (Xvfb, 1280 x 800, 24-bit) for tests of windows:
// started by the constructor on a display number it picks itself (-displayfd),
// stopped by the destructor. Nothing of the test's environment changes: the
// caller passes name() on (DISPLAY=... for a child, or setenv inside a test
// process that owns its environment).
#include <string>
#include <sys/types.h>

namespace quil::test {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether the server runs; otherwise problem() says why (e.g. Xvfb is not
    // installed), for a test to skip with.
    bool ok() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }
    // ":N"
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_, problem_;
};

}  // namespace quil::test
