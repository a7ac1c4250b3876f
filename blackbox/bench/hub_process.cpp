/*
 * Gives the load programs their numeric settings from the environment, the CPU time the hub's
 * process has used so far (read from /proc), and a way to pin the hub's threads to chosen CPUs.
 */
#include "blackbox/bench/hub_process.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace blackbox::bench {

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  // strtol reads only the leading digits, so "12k" gives 12.
  return std::strtol(text, nullptr, 10);
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;  // getline: a task that ends mid-read sets the stream's state instead of throwing
  std::getline(in, text);
  // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its end;
  // close + 2 skips ") ".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // After the name: state(3) ... utime(14) stime(15), i.e. indexes 11 and 12 here.
  if (values.size() < 13) return 0.0;
  // utime and stime are counted in clock ticks, so with 100 ticks a second, 250 ticks give 2.5 s.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

void pin_threads(pid_t pid, const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream list(cpus);
  // "2,3" splits into "2" and "3", setting CPUs 2 and 3.
  for (std::string cpu; std::getline(list, cpu, ',');) CPU_SET(std::stoi(cpu), &set);
  // Affinity is set per thread, so each thread id listed under task is pinned on its own.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
  }
}

}  // namespace blackbox::bench
