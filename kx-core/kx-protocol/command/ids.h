#pragma once
// Command ids of v1 frames. Ids 0 to 10 mean the same for every device; ids from
// 0x100 upward mean different things per device kind.

#include <cstdint>

namespace kx_protocol::command::id {

inline constexpr std::uint16_t ANNOUNCEMENT = 0;
inline constexpr std::uint16_t SET_CONFIG = 1;
inline constexpr std::uint16_t STATUS = 6;
inline constexpr std::uint16_t ID_ASSIGNMENT = 7;
inline constexpr std::uint16_t RESET = 8;
inline constexpr std::uint16_t EMERGENCY_STOP = 10;

// Node id that addresses every device of a serial line.
inline constexpr std::uint8_t BROADCAST_NODE = 255;

namespace pump {
inline constexpr std::uint16_t START = 0x100;
inline constexpr std::uint16_t STOP = 0x101;
inline constexpr std::uint16_t CHANGE_SPEED = 0x102;
inline constexpr std::uint16_t CALC_FREQUENCY = 0x103;   // own stepper-motor board
inline constexpr std::uint16_t SET_CALIBRATION = 0x104;  // mixed-signal Masterflex pump
}  // namespace pump

namespace syringe {
inline constexpr std::uint16_t START = 0x100;
inline constexpr std::uint16_t STOP = 0x101;
inline constexpr std::uint16_t CHANGE_SPEED = 0x102;
inline constexpr std::uint16_t SET_VALVE_POSITION = 0x103;
inline constexpr std::uint16_t SET_PLUNGER = 0x104;
inline constexpr std::uint16_t INITIALIZE = 0x105;
}  // namespace syringe

namespace pinch_valve {
inline constexpr std::uint16_t SET_POSITION = 0x100;
}

namespace ph {
inline constexpr std::uint16_t SET_CALIBRATION = 0x100;
}

namespace balance {
inline constexpr std::uint16_t TARE = 0x101;
inline constexpr std::uint16_t ZERO = 0x103;
}  // namespace balance

namespace test_device {
inline constexpr std::uint16_t SET_ROC = 0x101;
}

namespace tff {
inline constexpr std::uint16_t ACTION = 0x100;
}

}  // namespace kx_protocol::command::id
