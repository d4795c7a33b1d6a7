/* Runs a command and prints what it cost as its parent sees it at exit:
 *
 *   wait4 COMMAND [ARGS...]   prints "wall_s user_s sys_s max_rss_kib status"
 *
 * user_s and sys_s are the user and system time of the process and of every child it waited for
 * (wait4's resource usage, to the microsecond); max_rss_kib is its peak resident set size. A small
 * program of its own rather than Python or GNU time: the peak of a process that another one forks
 * and execs starts at its parent's size, and this parent is a few hundred KiB. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: wait4 COMMAND [ARGS...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("wait4: fork");
    return 2;
  }
  if (child == 0) {
    /* Standard input and output from /dev/null: neither the program nor a process it starts holds
     * the pipe that this program's result goes through. */
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device >= 0) {
      dup2(null_device, STDIN_FILENO);
      dup2(null_device, STDOUT_FILENO);
      close(null_device);
    }
    execv(argv[1], argv + 1);
    perror("wait4: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %.6f %ld %d\n",
         (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, seconds(usage.ru_utime),
         seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
