#pragma once
// Threads of this process, for checks that work ends the threads it started.

namespace quil::test {

// The number of threads of this process now (from /proc/self/status), or -1
// when it cannot be read.
int threadCount();

// The thread count once it has come down to `want`, or whatever it is after
// two seconds: a thread that was joined may still be counted for a moment.
int threadsSettledAt(int want);

}  // namespace quil::test
