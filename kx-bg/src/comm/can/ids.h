#pragma once

// The CAN identifiers and fixed frames of the hub's CAN link.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "kx-comm/can-isotp-socket/raw_socket.h"

namespace kx_bg::comm::can {

inline constexpr std::uint32_t nmt_id = 0x000;
inline constexpr std::uint32_t lss_request_id = 0x7E4;
inline constexpr std::uint32_t lss_answer_id = 0x7E5;
inline constexpr std::uint32_t heartbeat_base_id = 0x700;

inline constexpr can_isotp_socket::CanFilter nmt_writer_filter{0x000, 0xFFF};
inline constexpr can_isotp_socket::CanFilter nmt_reader_filter{0x000, 0x780};
inline constexpr can_isotp_socket::CanFilter lss_writer_filter{lss_answer_id, 0xFFF};
inline constexpr can_isotp_socket::CanFilter lss_reader_filter{lss_request_id, 0xFFF};

// NMT command bytes: every node (node 0 in byte 1).
inline constexpr std::array<std::uint8_t, 8> nmt_reset_all{0x81, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 8> nmt_stop_all{0x02, 0, 0, 0, 0, 0, 0, 0};

// An LSS byte 5 of 0xFF marks a request the hub leaves alone; byte 4 carries the assigned id.
inline constexpr std::size_t lss_min_length = 6;
inline constexpr std::size_t lss_id_slot = 4;
inline constexpr std::size_t lss_ignore_slot = 5;
inline constexpr std::uint8_t lss_ignore_mark = 0xFF;

// The node's ISO-TP identifiers as seen from the hub, and its heartbeat filter.
struct NodeIds {
  std::uint16_t src;  // the hub transmits on it
  std::uint16_t dst;  // the hub receives on it
  can_isotp_socket::CanFilter heartbeat;
};

constexpr NodeIds node_ids(std::uint8_t node) {
  return NodeIds{static_cast<std::uint16_t>(0x180U | node), static_cast<std::uint16_t>(0x200U | node),
                 can_isotp_socket::CanFilter{heartbeat_base_id + node, 0xFFF}};
}

// "[01, 0A, FF]"
std::string hex_list(std::span<const std::uint8_t> bytes);

}  // namespace kx_bg::comm::can
