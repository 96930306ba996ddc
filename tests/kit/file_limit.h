#pragma once
// A disk that fills up: work run in a child process whose files cannot grow
// past a size, so every write beyond it fails (EFBIG) as it would on a full
// disk, without needing a small file system.
#include <cstddef>
#include <functional>
#include <string>

namespace quil::test {

// Runs `f` in a forked child whose files may grow to at most `bytes` (the
// signal a too-large write raises is ignored there, so the write just fails)
// and returns thrownMessage(f) as the child saw it. "(child died: ...)" when
// the child ended any other way, e.g. crashed. `f` runs on the child's only
// thread: it must not wait for threads of the parent.
std::string messageWithFileLimit(std::size_t bytes, const std::function<void()>& f);

}  // namespace quil::test
