/* tidyfold-bench-peer OUT PROGRAM [ARGUMENT]...: runs PROGRAM as a child of
 * this small process, writes the child's own peak resident memory in KiB to
 * the file OUT, and ends with the child's exit status (127 when it could not
 * be started or waited for, 128 + the signal when a signal ended it).
 *
 * A program that execs keeps as its peak memory at least the resident size of
 * the process image it replaced. A child that the benchmark forks or spawns
 * starts as an image of the benchmark, so its figure never goes below the
 * benchmark's own peak; a child of this program starts from this program's
 * few pages, and its figure is the program's own. Plain C, so that no C++
 * runtime adds to those pages. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: tidyfold-bench-peer OUT PROGRAM [ARGUMENT]...\n", stderr);
        return 2;
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0)
        return 127;
    int status = 0;
    struct rusage usage = {0};
    while (wait4(pid, &status, 0, &usage) != pid)
        if (errno != EINTR)
            return 127;
    FILE *out = fopen(argv[1], "w");
    if (out) {
        fprintf(out, "%ld\n", usage.ru_maxrss);
        fclose(out);
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
