#include <string>
#include <vector>

#include "kx-app/app/startup.h"

int main(int argc, char** argv) { return app::main(std::vector<std::string>(argv, argv + argc)); }
