/* Runs one program and reports what it cost.
 *
 *   vesk_spawn <folder> <stdin file or -> <stdout file> <program> [arguments...]
 *
 * Prints "wall <s> cpu <s> rss <bytes>" for the child on standard output and exits with the
 * child's status. Written in C and small on purpose: a child's peak RSS counts the memory of
 * the process it was forked from, so a launcher as large as a Python interpreter would put a
 * floor under every figure. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double Seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: vesk_spawn <folder> <stdin|-> <stdout> <program> [args...]\n");
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int in = open(argv[2][0] == '-' && argv[2][1] == 0 ? "/dev/null" : argv[2], O_RDONLY);
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(argv[1]) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0) {
      perror("vesk_spawn");
      _exit(127);
    }
    execvp(argv[4], argv + 4);
    perror(argv[4]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  const double wall = Now() - start;
  printf("wall %.6f cpu %.6f rss %ld\n", wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
         usage.ru_maxrss * 1024L);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
