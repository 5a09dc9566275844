#pragma once
// The process-wide worker limiter: every worker of every heavy job (the layer workers of a slice
// job, the support planner's and checker's threads) holds one seat while it runs, so jobs
// running at once share the machine's cores instead of multiplying the load and the memory of
// in-flight layer images.
//
// Rules that keep any number of jobs moving: seats are handed out first come, first served; a
// caller that needs several seats takes them in one step (never holding some while waiting for
// the rest); a worker that blocks on another worker gives its seat back for the wait; nobody
// holds a seat while waiting for anything else. Each job waits for its own workers (the limiter
// has no process-wide wait group).
#include <string_view>

namespace stiltwork::workers {

// cores = n, or 1 when n < 2; logged as a warning ("Number of utilized cores").
void SetCores(int n);
int Cores();
int Active();

// Takes n seats in one step (n is held to 1..cores), blocking until it is this caller's turn
// and that many are free; the number taken, to give back with Release.
int Acquire(int n);
void Release(int n);

// One seat for a layer worker, and its return.
void WorkerAdd(std::string_view name);
void WorkerRemove(std::string_view name);

// A worker that blocks on another worker (a layer waiting for its successor's image) gives its
// seat back for the wait, so the worker it waits for can run even on one core; Resume queues
// for a seat again.
void WorkerPause();
void WorkerResume();

}  // namespace stiltwork::workers
