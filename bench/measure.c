/* measure INPUT PROGRAM [ARGUMENT...]: runs PROGRAM with standard input from INPUT and standard
   output to /dev/null, and prints the CPU time it used (user and system, in seconds) and its
   peak resident memory in KiB. The peak counts from the fork, so this small program's own
   memory is a floor under it. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h> /* IWYU pragma: keep: struct rusage, for wait4 */
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: measure INPUT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(argv[1], O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
      perror("measure");
      _exit(127);
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
    perror("measure");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s did not exit with status 0\n", argv[2]);
    return 1;
  }
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     ((double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
  printf("%.6f %ld\n", cpu, usage.ru_maxrss);
  return 0;
}
