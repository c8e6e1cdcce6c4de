// How the system calls of reading many small files scale over threads of one process: for each
// file of a corpus's files.txt, what a build makes of it (stat, open, two fstat, read, close),
// shared out over 1, 2, ... threads. Prints the wall time of each count, and on Linux also with
// each thread on a table of open files of its own (unshare(CLONE_FILES), as vesk build's
// workers are): the threads of a process otherwise share one, whose lock every open and close
// takes.
//
//   vesk_open_scaling <corpus folder> [max threads]
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char** paths;
static size_t count;
static size_t threads;

static int own_tables;

static void* Visit(void* first) {
#ifdef CLONE_FILES
  if (own_tables && unshare(CLONE_FILES) != 0) perror("unshare");
#endif
  char buffer[4096];
  struct stat st;
  for (size_t i = (size_t)first; i < count; i += threads) {
    if (stat(paths[i], &st) != 0) continue;
    const int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fstat(fd, &st);
    fstat(fd, &st);
    if (read(fd, buffer, sizeof buffer) < 0) perror(paths[i]);
    close(fd);
  }
  return NULL;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vesk_open_scaling <corpus folder> [max threads]\n");
    return 2;
  }
  const size_t most = argc > 2 ? (size_t)atoi(argv[2]) : 2;
  char list[4096];
  snprintf(list, sizeof list, "%s/files.txt", argv[1]);
  FILE* f = fopen(list, "r");
  if (f == NULL) {
    perror(list);
    return 1;
  }
  char line[4096];
  size_t room = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    line[strcspn(line, "\r\n")] = 0;
    if (count == room) {
      room = room * 2 + 1024;
      paths = realloc(paths, room * sizeof *paths);
    }
    paths[count] = malloc(strlen(argv[1]) + strlen(line) + 2);
    sprintf(paths[count++], "%s/%s", argv[1], line);
  }
  fclose(f);
  threads = 1;
  Visit((void*)0);  // once over, so that every inode is cached
  for (threads = 1; threads <= most && threads <= 64; ++threads) {
#ifdef CLONE_FILES
    const int kinds = threads > 1 ? 2 : 1;
#else
    const int kinds = 1;
#endif
    for (own_tables = 0; own_tables < kinds; ++own_tables) {
      pthread_t started[64];
      const double begin = Now();
      for (size_t t = 0; t < threads; ++t) pthread_create(&started[t], NULL, Visit, (void*)t);
      for (size_t t = 0; t < threads; ++t) pthread_join(started[t], NULL);
      printf("%zu files, %zu thread%s%s: %.1f ms\n", count, threads, threads == 1 ? "" : "s",
             own_tables ? ", each with its own table of open files" : "", Now() - begin);
    }
  }
  return 0;
}
