// peak_memory FIGURE_FILE PROGRAM [ARGUMENT...]: runs PROGRAM with this
// process's standard streams, writes its peak resident memory in KiB to
// FIGURE_FILE, and ends with its exit status (128 + the signal's number if
// a signal ended it).
//
// The figure is the program's alone. At exec the kernel keeps, as the new
// program's peak, the peak of the memory the process had until then: a
// child started from Python (forked, or sharing its memory until the exec)
// carries the interpreter's 10 MB into the figure. This helper is small
// and linked statically, and starts the program sharing its own memory, so
// what it adds is its own few pages.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_memory FIGURE_FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ);
  if (spawned != 0) {
    errno = spawned;
    std::perror(argv[2]);
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  std::FILE* figure = std::fopen(argv[1], "w");
  if (figure == nullptr || std::fprintf(figure, "%ld\n", usage.ru_maxrss) < 0 ||
      std::fclose(figure) != 0) {
    std::perror(argv[1]);
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
