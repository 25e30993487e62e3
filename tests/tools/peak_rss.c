/* Runs a command and writes its peak resident memory (KiB) to a file, then
 * ends as the command ended. A process's peak carries over exec from the
 * process image it replaced, so a test process measuring its own children
 * would count itself: this small launcher, built without sanitizers, is the
 * image the command replaces.
 *
 *   peak_rss REPORT COMMAND [ARGS...] */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_rss REPORT COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return 127;
  FILE* f = fopen(argv[1], "w");
  if (!f) return 127;
  fprintf(f, "%ld\n", ru.ru_maxrss);
  if (fclose(f) != 0) return 127;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
