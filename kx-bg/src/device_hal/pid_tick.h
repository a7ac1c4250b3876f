#pragma once

// The PID tick: every enabled controller of every user whose update interval has passed reads
// its input device, computes its output and sends the command for its output device.

#include <optional>
#include <vector>

#include "kx-bg/src/device_hal/context.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-app-lib/setup/setup.h"
#include "kx-core/kx-types/pid/controller.h"

namespace kx_bg::device_hal {

enum class PidStep {
  Skipped,    // disabled, not due, or no schedule entry applies: nothing changed but arming
  Armed,      // the first tick with an input value: the interval starts now
  DeadZone,   // inside the dead zone: the input noted, the previous output forgotten
  Computed,   // `output` is the new output, stored in the controller
  NotFinite,  // the computation gave no finite number: nothing stored, nothing to send
};

struct PidComputation {
  PidStep step = PidStep::Skipped;
  double output = 0;
};

// One controller's computation for a tick at `now`, given its input value and the output
// device's current value, if any. Updates the controller's run-time fields.
PidComputation compute_pid(kx_types::pid::controller::Pid& pid, double input, std::optional<double> current_output,
                           runtime::Instant now);

// The commands of one user's controllers for a tick at `now`; none when an accessor of one of
// them is invalid, which abandons the user's whole tick (logged).
std::optional<std::vector<common::interface::InterfaceMessage>> pid_tick_user(const kx_app_lib::setup::Setup& setup,
                                                                              runtime::Instant now);

// Every user's tick; each user's commands are broadcast as SendInterfaceData by a task.
void pid_tick(const Context& context);

}  // namespace kx_bg::device_hal
