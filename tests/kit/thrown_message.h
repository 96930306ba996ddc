#pragma once
// The text of a refusal, for checking user-facing messages word for word.
#include <functional>
#include <string>

namespace quil::test {

// What thrownMessage returns when `f` throws nothing.
inline const std::string kNoError = "(no error)";

// Runs `f` and returns the what() of the std::runtime_error it throws, or
// kNoError. Any other exception passes through (the test fails on it).
std::string thrownMessage(const std::function<void()>& f);

}  // namespace quil::test
