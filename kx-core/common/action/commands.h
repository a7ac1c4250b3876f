#pragma once

// The action command of every operation a device action can carry, over the device protocol's
// command lists.

#include <cstdint>

#include "kx-core/common/action/command.h"
#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-protocol/command/types/test_device.h"
#include "kx-core/kx-protocol/command/valve/valve.h"

namespace common::action::commands {

namespace protocol = kx_protocol::command;

using PumpStart = ActionCommand<protocol::pump::start::Commands>;
using PumpStop = ActionCommand<protocol::pump::stop::Commands>;
using PumpChangeSpeed = ActionCommand<protocol::pump::change_speed::Commands>;
using KestrixCalcFrequency = ActionCommand<protocol::types::pump::peristaltic::kestrix::calc_frequency::Commands>;
using MasterflexSetCalibration = ActionCommand<protocol::types::pump::peristaltic::masterflex::set_calibration::Commands>;
using RotaryValveSetPosition = ActionCommand<protocol::valve::rotary::set_position::Commands>;
using TricontinentInitialize = ActionCommand<protocol::types::pump::syringe::tricontinent::initialize::Commands>;
using TricontinentSetPlunger = ActionCommand<protocol::types::pump::syringe::tricontinent::set_plunger::Commands>;
using PinchValveSetPosition = ActionCommand<protocol::valve::pinch::set_position::Commands>;
using SolenoidValveSetPosition = ActionCommand<protocol::valve::solenoid::set_position::Commands>;
using BalanceTare = ActionCommand<protocol::balance::tare::Commands>;
using PhSetCalibration = ActionCommand<protocol::ph::set_calibration::Commands>;
using TestDeviceSetRoc = ActionCommand<protocol::types::test_device::set_roc::Commands>;

using PressureTransducerTare = ActionCommand<protocol::pressure::transducer::tare::Commands>;

// The pressure controller's set-point list: no device kind reads it yet and no protocol command
// carries it; one optional set-point per channel.
using PressureControllerSetSetpointCommands = protocol::ChannelList<float>;
using PressureControllerSetSetpoint = ActionCommand<PressureControllerSetSetpointCommands>;

}  // namespace common::action::commands
