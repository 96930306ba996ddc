/*
 * Returns the bundle's resource folder under QUIL_BUILD_DIR when that is set, otherwise the folder
 * fixed at build time.
 */
#include "media/support/built_resources.h"

#include <cstdlib>

namespace quil::test {

std::string builtResourceFolder() {
    if (const char* build = std::getenv("QUIL_BUILD_DIR"))
        return std::string(build) + "/Quillane.ofx.bundle/Contents/Resources";
    return QUIL_BUILT_RESOURCES_DIR;
}

}  // namespace quil::test
