#pragma once

#include <sched.h>

// How many processors this process may run on: its affinity mask, which taskset, cgroup cpusets
// and container limits narrow; at least 1.
int UsableProcessors();

// Threads spread over the processors this process may run on, one each. Left to itself the
// scheduler often starts a new thread on its creator's processor and leaves it there: on two
// processors the second band of an encoding then waited for the first (11-36 % slower). Made
// by the thread that starts the others, before it starts them.
class ProcessorSpread {
public:
    ProcessorSpread();

    // The processor for the index-th thread started (from 1): an allowed one other than the
    // starting thread's, a different one for each index while there are enough. False when
    // only one processor is allowed, and the thread goes where the scheduler puts it.
    bool Choose(int index, cpu_set_t* processor) const;

private:
    cpu_set_t fAllowed;
    int fCount = 0;
    int fHere = -1;
};
