#pragma once
// A property every input must keep; a broken one ends the run as a crash, input saved.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                                        \
  do {                                                                                                \
    if (!(cond)) {                                                                                    \
      std::fprintf(stderr, "==fuzz== check failed: %s (%s, %s:%d)\n", what, #cond, __FILE__, __LINE__); \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (0)
