#include "HugePagePool.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char kPoolSize[] = "/proc/sys/vm/nr_hugepages";

long PoolSize() {
    long pages = -1;
    std::ifstream(kPoolSize) >> pages;
    return pages;
}

bool SetPoolSize(long pages) {
    std::ofstream pool(kPoolSize);
    pool << pages << std::endl;
    return bool(pool);
}

}  // namespace

HugePagePool::HugePagePool(long pages) {
    const long before = PoolSize();
    if (geteuid() != 0 || before < 0 || !SetPoolSize(before + pages))
        return;
    // The kernel may find fewer free pages to make than asked.
    fAdded = PoolSize() - before;
    if (fAdded < pages) {
        SetPoolSize(before);
        fAdded = 0;
    }
}

HugePagePool::~HugePagePool() {
    if (fAdded > 0)
        SetPoolSize(PoolSize() - fAdded);
}

long HugePagePool::Free() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        long pages = 0;
        if (fields >> name >> pages && name == "HugePages_Free:")
            return pages;
    }
    return 0;
}
