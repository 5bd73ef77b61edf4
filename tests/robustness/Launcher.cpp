// Runs a program and reports how it ended on the descriptor named by the first argument, as one
// line: "status signal microseconds peakKiB pid". The program is forked from this small
// process rather than from the test, because a child's peak resident size counts the memory
// of the process it was forked from.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char* argv[]) {
    if (argc < 3)
        return 127;
    const int report = std::atoi(argv[1]);
    if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0)
        return 127;

    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 127;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);

    long long micros =
        (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
    int exited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    dprintf(report, "%d %d %lld %ld %d\n", exited, signal, micros, usage.ru_maxrss, int(pid));
    return 0;
}
