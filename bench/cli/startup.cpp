// Wall time and peak memory of short commands, interleaved: each round runs every command once, in
// turn, so a noisy moment falls on all of them alike.
//   ombrix-bench-startup ROUNDS NAME=COMMAND...     (COMMAND: a path and arguments split on spaces)
// Prints per command: name, median wall ms, median peak RSS in KiB, runs, median CPU ms (user and
// system; on a busy machine it shows the work apart from the waiting). The commands' output is
// discarded; a failing run ends the measurement with status 1.
// Plain C library calls only: a child's peak RSS counts this spawner's own before exec replaces it,
// so the spawner keeps that below any program it measures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

constexpr int kMaxArgs = 16, kWarmUp = 3;

struct Command {
  const char* name;
  char* argv[kMaxArgs + 1];
  double* ms;
  double* kib;
  double* cpu;
};

double millis(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

bool run(Command& c, int devnull, double* ms, double* kib, double* cpu) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, devnull, fd);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int rc = posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", c.argv[0], std::strerror(rc));
    return false;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", c.name, status);
    return false;
  }
  if (ms) *ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  if (kib) *kib = static_cast<double>(usage.ru_maxrss);
  if (cpu) *cpu = millis(usage.ru_utime) + millis(usage.ru_stime);
  return true;
}

int byValue(const void* a, const void* b) {
  double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return (x > y) - (x < y);
}

double median(double* v, int n) {
  std::qsort(v, n, sizeof(double), byValue);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NAME=COMMAND...\n", argv[0]);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  int count = argc - 2;
  auto* commands = static_cast<Command*>(std::calloc(count, sizeof(Command)));
  for (int i = 0; i < count; ++i) {
    Command& c = commands[i];
    char* eq = std::strchr(argv[i + 2], '=');
    if (!eq || rounds < 1) {
      std::fprintf(stderr, "bad argument: %s\n", argv[i + 2]);
      return 2;
    }
    *eq = '\0';
    c.name = argv[i + 2];
    int n = 0;
    for (char* word = std::strtok(eq + 1, " "); word && n < kMaxArgs; word = std::strtok(nullptr, " ")) c.argv[n++] = word;
    c.ms = static_cast<double*>(std::calloc(rounds, sizeof(double)));
    c.kib = static_cast<double*>(std::calloc(rounds, sizeof(double)));
    c.cpu = static_cast<double*>(std::calloc(rounds, sizeof(double)));
  }
  int devnull = open("/dev/null", O_RDWR);
  for (int r = 0; r < kWarmUp; ++r)
    for (int i = 0; i < count; ++i)
      if (!run(commands[i], devnull, nullptr, nullptr, nullptr)) return 1;
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < count; ++i)
      if (!run(commands[i], devnull, &commands[i].ms[r], &commands[i].kib[r], &commands[i].cpu[r])) return 1;
  for (int i = 0; i < count; ++i)
    std::printf("%s\t%.2f\t%.0f\t%d\t%.2f\n", commands[i].name, median(commands[i].ms, rounds),
                median(commands[i].kib, rounds), rounds, median(commands[i].cpu, rounds));
  return 0;
}
