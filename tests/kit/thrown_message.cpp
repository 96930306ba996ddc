/*
 * Turns a callable's std::runtime_error into its message text, or a fixed marker when nothing is
 * thrown.
 */
#include "kit/thrown_message.h"

#include <stdexcept>

namespace quil::test {

std::string thrownMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return kNoError;
}

}  // namespace quil::test
