#pragma once

// The common interface of the serial instrument drivers. A driver never touches the line: it
// hands the peripheral layer transactions to send, gets them back with the answers, keeps the
// instrument's last state and speaks v1 frames towards the hub.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/encoding/text.h"
#include "kx-firmware/hal-drivers/interface/device/uart/error.h"
#include "kx-firmware/hal-drivers/interface/device/uart/parsed_frame.h"
#include "kx-firmware/hal-drivers/interface/device/uart/transmit.h"
#include "kx-firmware/hal-drivers/interface/device/uart/types.h"

namespace hal_drivers::interface::device {

namespace uart {
struct UartDeviceObj;
}

using kx_protocol::data::Data;
using uart::Error;
using uart::MessageGroup;
using uart::ParsedFrame;
using uart::UartTransmitMessage;

// `now_ms` is always wall-clock milliseconds since the UNIX epoch, taken once per call by the caller.
class UartDevice {
 public:
  virtual ~UartDevice() = default;

  virtual std::string debug_text() const = 0;

  // One hub frame for the device; the group (possibly empty) is queued on the port.
  virtual std::expected<MessageGroup, Error> handle_command(uart::UartDeviceObj& object, const Data& frame,
                                                            ParsedFrame& parsed) = 0;
  // Messages to send once at start-up.
  virtual std::expected<std::optional<MessageGroup>, Error> boot(std::uint64_t now_ms);
  // Polling messages, asked for on every event tick; each is queued singly.
  virtual std::expected<std::optional<std::vector<UartTransmitMessage>>, Error> generate_low_priority_messages(
      std::uint64_t now_ms);
  // Consumes the completed transactions (answers and unsolicited receptions) from the front.
  virtual std::expected<void, Error> update(std::deque<UartTransmitMessage>& completed) = 0;
  // Messages that bring the instrument to a safe stop.
  virtual std::expected<std::optional<MessageGroup>, Error> handle_estop();
  // The status frame (command 6) addressed from `node_id`.
  virtual std::expected<Data, Error> to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const = 0;
  // The set-config frame (command 1) that reports the device's configuration to the hub.
  virtual std::expected<Data, Error> to_set_config_data(const uart::UartDeviceObj& object) const = 0;
  virtual uart::types::Type as_type() const = 0;
  // Applies the stored driver configuration; by default it is ignored.
  virtual std::expected<void, Error> update_from_config_json(std::optional<nlohmann::ordered_json> config);
  // The driver configuration to store; by default an empty JSON object.
  virtual std::optional<nlohmann::ordered_json> to_config_json() const;

  // Bounds of a port's queue of single polling messages.
  virtual std::size_t hi_pri_queue_capacity() const { return 10; }
  virtual std::size_t lo_pri_queue_capacity() const { return 10; }
};

// Type-erased access to a held driver, as the peripheral layer keeps it.
class ErasedUartDevice {
 public:
  virtual ~ErasedUartDevice() = default;

  virtual std::string debug_text() const = 0;
  virtual UartDevice& as_mut_device() = 0;
  virtual const UartDevice& as_device() const = 0;

  // The held driver as its own type, or null when it is another one.
  template <typename Driver>
  const Driver* as_any() const {
    return dynamic_cast<const Driver*>(&as_device());
  }
  template <typename Driver>
  Driver* as_any_mut() {
    return dynamic_cast<Driver*>(&as_mut_device());
  }
};

}  // namespace hal_drivers::interface::device

namespace hal_drivers::interface::device::uart {

using Name = kx_protocol::encoding::Text32;

// The driver side of one serial device. The peripheral layer keeps it together with the port the
// device sits on, its received-transaction queue and its status schedule; port and creation record
// belong to that layer.
struct UartDeviceObj {
  std::deque<Data> frames;  // v1 frames for the hub, oldest first (set-config answers)
  Name name;
  std::uint8_t device_id = 0;  // node id of every frame the device emits
  std::unique_ptr<ErasedUartDevice> driver;
};

// A name is kept only when it fits; a longer one leaves the name empty.
Name name_or_empty(std::string_view name);

}  // namespace hal_drivers::interface::device::uart
