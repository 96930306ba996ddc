#pragma once
// The lifetime of the shared oneTBB worker pool that image/parallel.h and
// image/background_group.h run on. The pool starts with the first parallel loop
// or background job and, left alone, lives until the process exits. Code that
// is about to be unloaded from a process (the plug-in, when its host unloads
// it) ends it here first, so that none of the pool's threads outlives it.
namespace quil {

// Ends the low-priority background arena and joins every worker thread of the
// pool, when the pool is the caller's alone. Returns true when the workers are
// gone (also when the pool never started); parallel loops and background jobs
// started later bring it back.
//
// Returns false, at once and with the workers left running, when something
// else still uses the pool: a background group that still exists, a thread
// other than the caller that ran a parallel loop and is still alive, or code
// elsewhere in the process using oneTBB itself (the host, another plug-in).
// It never waits for work that might not end. Must not be called from inside a
// parallel loop or a background job.
bool releaseWorkerPool();

}  // namespace quil
