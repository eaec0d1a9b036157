// Mutexes a thread owns are abandoned when it ends, as the wait functions promise.
#pragma once

namespace kernel {

// Gives up every mutex the calling thread owns; the next waiter of each is told WAIT_ABANDONED.
// Runs at the end of threads made by BeginThreadEx and, for every other thread, at its exit.
void AbandonMutexesOfThisThread();

}  // namespace kernel
