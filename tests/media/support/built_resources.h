#pragma once
// The bundle's resource folder as this build leaves it (the included assets,
// thumbnails and font).
#include <string>

namespace quil::test {

// ${QUIL_BUILD_DIR}/Quillane.ofx.bundle/Contents/Resources when the test runner
// sets QUIL_BUILD_DIR, else the folder this build generates.
std::string builtResourceFolder();

}  // namespace quil::test
