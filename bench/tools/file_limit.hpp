#pragma once
// Hundreds of simulated units take a descriptor each for their listener and their
// connection, past the usual soft limit of 1024; the hard limit is ours to take.
#include <sys/resource.h>

namespace omvela::bench {

inline void raise_file_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace omvela::bench
