#pragma once

#include <functional>

// Runs task(0) to task(count - 1) at once and returns when all have run: the first on the
// calling thread, each other on a thread of its own. A task no thread could be started for runs
// on the calling thread after the first.
void RunInParallel(int count, const std::function<void(int)>& task);

// The threads worth running at once: the usable processors, up to eight. Beyond that, starting
// threads one after another cost more than the last ones saved (measured on the JPEG bands at
// 3840 x 2160: 38.5 ms a process with 8, 44.4 ms with 15).
int ThreadsToUse();

// How many parts to split work into so each is worth a thread: one per `perPart` units of work,
// at least 1, at most ThreadsToUse().
int PartsFor(double work, double perPart);
