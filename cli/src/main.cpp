#include "build_settings.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("omvela %s\n", omvela::build::kVersion);
    return 0;
  }
  std::printf("omvela %s: finds, monitors and configures wireless audio units\n", omvela::build::kVersion);
  return 0;
}
