#include "Processors.h"

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

ProcessorSpread::ProcessorSpread() {
    CPU_ZERO(&fAllowed);
    if (sched_getaffinity(0, sizeof fAllowed, &fAllowed) != 0)
        return;
    fHere = sched_getcpu();
    if (fHere >= 0 && CPU_ISSET(fHere, &fAllowed))
        CPU_CLR(fHere, &fAllowed);
    fCount = CPU_COUNT(&fAllowed);
}

bool ProcessorSpread::Choose(int index, cpu_set_t* processor) const {
    if (fCount == 0 || index < 1)
        return false;
    int wanted = (index - 1) % fCount;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &fAllowed) || wanted-- > 0)
            continue;
        CPU_ZERO(processor);
        CPU_SET(cpu, processor);
        return true;
    }
    return false;
}
