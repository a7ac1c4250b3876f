#pragma once
// Errors of the device protocol: framing, frame parsing and the record codec.

#include <cstdint>
#include <string>
#include <string_view>

namespace kx_protocol::encoding {

// Failure kinds of the record codec. The numbers travel in error codes of the
// peripheral layer (2 buffer full, 4 unexpected end, 9 bad option, 11 bad COBS),
// so they are fixed and must not be renumbered.
enum class ErrorKind : std::uint8_t {
  BufferFull = 2,
  SeqLengthUnknown = 3,
  UnexpectedEnd = 4,
  BadVarint = 5,
  BadBool = 6,
  BadChar = 7,
  BadUtf8 = 8,
  BadOption = 9,
  BadVariant = 10,
  BadCobs = 11,
  RecordCheck = 12,  // a record's own rule failed, e.g. a text longer than its capacity
};

std::string_view name(ErrorKind kind);

}  // namespace kx_protocol::encoding

namespace kx_protocol::protocol::v1 {

// Why a byte sequence is not a v1 frame. Values start at 1.
enum class ParseError : std::uint8_t {
  MissingId = 1,
  MissingCommand = 2,
  MissingMessageId = 3,
  MissingAll = 4,
  MissingEndMarker = 5,
  BadChecksum = 6,
};

std::string_view name(ParseError error);

}  // namespace kx_protocol::protocol::v1

namespace kx_protocol::error {

enum class ErrorVariant : std::uint8_t {
  BufferFull = 0,
  FromSliceError = 1,
  InvalidCommand = 2,
  Parsing = 3,
  Encoding = 4,
  PushError = 5,
  UnknownCommand = 6,
  OutOfBounds = 7,
};

// The protocol error. `code` holds the variant's payload: the command byte of
// InvalidCommand, the ParseError of Parsing, the encoding ErrorKind of Encoding.
struct Error {
  ErrorVariant variant = ErrorVariant::BufferFull;
  std::uint8_t code = 0;

  static constexpr Error buffer_full() { return {ErrorVariant::BufferFull, 0}; }
  static constexpr Error from_slice() { return {ErrorVariant::FromSliceError, 0}; }
  static constexpr Error invalid_command(std::uint8_t command) {
    return {ErrorVariant::InvalidCommand, command};
  }
  static constexpr Error parsing(protocol::v1::ParseError e) {
    return {ErrorVariant::Parsing, static_cast<std::uint8_t>(e)};
  }
  static constexpr Error encoding(encoding::ErrorKind e) {
    return {ErrorVariant::Encoding, static_cast<std::uint8_t>(e)};
  }
  static constexpr Error push_error() { return {ErrorVariant::PushError, 0}; }
  static constexpr Error unknown_command() { return {ErrorVariant::UnknownCommand, 0}; }
  static constexpr Error out_of_bounds() { return {ErrorVariant::OutOfBounds, 0}; }

  // Meaningful only for the Parsing and Encoding variants.
  constexpr protocol::v1::ParseError parse_error() const {
    return static_cast<protocol::v1::ParseError>(code);
  }
  constexpr encoding::ErrorKind encoding_kind() const {
    return static_cast<encoding::ErrorKind>(code);
  }

  friend constexpr bool operator==(const Error&, const Error&) = default;
};

// "BufferFull", "InvalidCommand(7)", "Parsing(BadChecksum)", "Encoding(BadCobs)", ...
std::string to_string(const Error& error);

}  // namespace kx_protocol::error
