#pragma once

// Huge pages added to the system's pool for the life of the object, and taken away again: the
// pool belongs to the whole machine, so only root can change it, and the object hands back
// exactly what it added. Reserved() is false where it could not.
class HugePagePool {
public:
    explicit HugePagePool(long pages);
    ~HugePagePool();
    HugePagePool(const HugePagePool&) = delete;
    HugePagePool& operator=(const HugePagePool&) = delete;

    bool Reserved() const { return fAdded > 0; }

    // The huge pages of the pool that no process holds now.
    static long Free();

private:
    long fAdded = 0;
};
