#pragma once
// Whole files as text or bytes, for tests that check what was written.
#include <cstdint>
#include <string>
#include <vector>

namespace quil::test {

// The file's bytes as they are (binary), or empty when it cannot be read.
std::string readText(const std::string& path);
std::vector<std::uint8_t> readBytes(const std::string& path);

// Replaces the file's content with `bytes`.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace quil::test
