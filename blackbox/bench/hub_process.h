#pragma once
// What the load programs read of the hub's process from /proc, and their settings from the
// environment.

#include <sys/types.h>

#include <string>

namespace blackbox::bench {

// The number in the environment variable `name`; `fallback` when it is unset or empty.
long env_number(const char* name, long fallback);

// utime + stime of the process (its reaped children excluded), in seconds; 0 when it cannot be read.
double process_cpu_seconds(pid_t pid);

// Pins every thread of `pid` to the CPUs of a comma-separated list ("2,3").
void pin_threads(pid_t pid, const std::string& cpus);

}  // namespace blackbox::bench
