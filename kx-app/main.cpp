#include <malloc.h>

#include <string>
#include <vector>

#include "kx-app/app/startup.h"

int main(int argc, char** argv) {
  // Four malloc arenas rather than up to eight per core: the hub's many threads mostly wait, and
  // each arena keeps free memory of its own, which on the board shows as resident size. Two
  // would save a little more and cost the busy request threads a fifth of their throughput.
  (void)::mallopt(M_ARENA_MAX, 4);
  return app::main(std::vector<std::string>(argv, argv + argc));
}
