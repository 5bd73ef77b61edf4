#pragma once

// How many processors this process may run on: its affinity mask, which taskset, cgroup cpusets
// and container limits narrow; at least 1.
int UsableProcessors();
