#pragma once
// The process-wide worker limiter: every layer worker of every slice job holds one seat while it
// runs, so two jobs at once share the machine's cores instead of doubling the load and the
// memory of in-flight layer images. A job waits on the limiter's wait group for its workers.
#include <string_view>

namespace stiltwork::slicer::balance {

// cores = n, or 1 when n < 2; logged as a warning ("Number of utilized cores").
void SetCores(int n);
int Cores();
int Active();

// Blocks while the active workers fill every core, then takes a seat and joins the wait group.
void WorkerAdd(std::string_view name);
// Gives the seat back and leaves the wait group (nothing happens at 0 active).
void WorkerRemove(std::string_view name);

// A worker that blocks on another worker (a layer waiting for its successor's image) gives its
// seat back for the wait, so the worker it waits for can run even on one core; it stays in the
// wait group. Resume blocks until a seat is free again.
void WorkerPause();
void WorkerResume();

// Forgets every active worker: the wait group drops by their number and the count becomes 0.
void Terminate();

// Blocks until the wait group is empty (every worker has left).
void Wait();
// The wait group's count.
int Waiting();

}  // namespace stiltwork::slicer::balance
