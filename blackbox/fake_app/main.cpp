// A stand-in for the hub's executable in the self-update tests: it appends one line with its
// arguments (after the program path, separated by spaces) to "fake_app.calls" in its working
// folder, which the relaunch chain inherits from the hub, and ends with status 0. A test reads the
// file to see which process of the chain ran and with what.

#include <fstream>

int main(int argc, char** argv) {
  std::ofstream calls("fake_app.calls", std::ios::app);
  for (int i = 1; i < argc; ++i) calls << (i > 1 ? " " : "") << argv[i];
  calls << '\n';
  return calls ? 0 : 1;
}
