#pragma once

#include <functional>

// Runs task(0) to task(count - 1) at once and returns when all have run: the first on the
// calling thread, each other on a thread of its own. A task no thread could be started for runs
// on the calling thread after the first.
void RunInParallel(int count, const std::function<void(int)>& task);

// How many parts to split work into so each is worth a thread: one per `perPart` units of work,
// at least 1, at most `most` and the usable processors.
int PartsFor(double work, double perPart, int most);
