#pragma once
// Hands an installer address to the user's web browser.
#include <chrono>
#include <string>

namespace quil {

// Starts `xdg-open address` (found on PATH) without a shell: the address is one
// argument, whatever characters it holds. The child starts with default signal
// handling and an empty signal mask. Waits up to `wait` for xdg-open to finish
// (it usually hands the address to a running browser and exits at once) and
// returns true when it was started and did not fail within that time. Refuses
// (false) anything that does not start with "https://"; callers check the
// download-address rules first.
bool openInBrowser(const std::string& address, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace quil
