// Sanitizer builds only: keeps the system's OpenGL driver and X extension
// libraries loaded to the end of the process. The plug-in's windows load them
// (through GLFW and the GL dispatch) and unload them again when a window
// closes; memory the driver leaks would then be reported with the frames of
// an unloaded library, which no suppression can name. Resident, the leak
// report names the library, and tests/lsan.supp can leave it out.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepLibraries {
    KeepLibraries() {
        for (const char* name : {"libGL.so.1", "libGLX_mesa.so.0", "libEGL_mesa.so.0", "libXi.so.6", "libXrandr.so.2",
                                 "libXcursor.so.1", "libXinerama.so.1", "libXxf86vm.so.1",
                                 "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(name, RTLD_LAZY | RTLD_NODELETE);
    }
} keep;

}  // namespace
