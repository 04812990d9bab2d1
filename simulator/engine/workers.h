// Threads that share out a piece of work.
//
// No failure may end the process from a thread other than the one that
// started the work (an exception escaping a thread, or a std::thread left
// joinable, aborts the whole run without a word): every thread's failure
// is carried back to the starting thread, and a thread the system cannot
// start stops the run with the out-of-memory code and its error line.
#pragma once

#include <functional>
#include <thread>

// Starts a thread running `body`. A thread the system cannot start (no
// memory for its stack, or no more threads allowed) throws SimError 302:
// "# Error: <where>, No memory: can't start thread <number> of <count>
// (<reason>); fewer threads (TRACKSIM_THREADS) need less". The caller owns
// the returned thread and joins it.
std::thread StartThread(const char* where, int number, int count, std::function<void()> body);

// Runs `work` on the calling thread and on up to threads - 1 others, and
// returns once all have ended. `work` shares the jobs out itself (each
// thread takes the next one until none is left), so any number of threads
// does them all.
//
// An exception escaping `work` on any thread is kept; once every thread has
// ended, the first one (the calling thread's, then in start order) is
// thrown on the calling thread. When a thread cannot be started, `stop` is
// called so that the threads already running take no further job, and
// once they have ended the SimError 302 of StartThread is thrown.
void RunOnThreads(const char* where, int threads, const std::function<void()>& work,
                  const std::function<void()>& stop);
