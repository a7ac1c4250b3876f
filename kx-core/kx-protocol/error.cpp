/*
 * Turns the protocol's error values into readable names: a switch per enum gives each codec kind
 * and parse error its name, and to_string for Error adds the byte held in code, either as a number
 * or as the name of the enum it stands for.
 */
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

std::string_view name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BufferFull: return "BufferFull";
    case ErrorKind::SeqLengthUnknown: return "SeqLengthUnknown";
    case ErrorKind::UnexpectedEnd: return "UnexpectedEnd";
    case ErrorKind::BadVarint: return "BadVarint";
    case ErrorKind::BadBool: return "BadBool";
    case ErrorKind::BadChar: return "BadChar";
    case ErrorKind::BadUtf8: return "BadUtf8";
    case ErrorKind::BadOption: return "BadOption";
    case ErrorKind::BadVariant: return "BadVariant";
    case ErrorKind::BadCobs: return "BadCobs";
    case ErrorKind::RecordCheck: return "RecordCheck";
  }
  // Reached for a byte matching no enumerator, such as a kind cast from 0 or 13.
  return "Unknown";
}

}  // namespace kx_protocol::encoding

namespace kx_protocol::protocol::v1 {

std::string_view name(ParseError error) {
  switch (error) {
    case ParseError::MissingId: return "MissingId";
    case ParseError::MissingCommand: return "MissingCommand";
    case ParseError::MissingMessageId: return "MissingMessageId";
    case ParseError::MissingAll: return "MissingAll";
    case ParseError::MissingEndMarker: return "MissingEndMarker";
    case ParseError::BadChecksum: return "BadChecksum";
  }
  // Same fallback for parse errors, for example code 0.
  return "Unknown";
}

}  // namespace kx_protocol::protocol::v1

namespace kx_protocol::error {

std::string to_string(const Error& error) {
  switch (error.variant) {
    case ErrorVariant::BufferFull: return "BufferFull";
    case ErrorVariant::FromSliceError: return "FromSliceError";
    case ErrorVariant::InvalidCommand:
      // The byte is promoted to int, so code 200 prints as InvalidCommand(200), not as a
      // character.
      return "InvalidCommand(" + std::to_string(error.code) + ")";
    case ErrorVariant::Parsing:
      return "Parsing(" + std::string(protocol::v1::name(error.parse_error())) + ")";
    case ErrorVariant::Encoding:
      // Code 4 reads back as UnexpectedEnd, giving Encoding(UnexpectedEnd).
      return "Encoding(" + std::string(encoding::name(error.encoding_kind())) + ")";
    case ErrorVariant::PushError: return "PushError";
    case ErrorVariant::UnknownCommand: return "UnknownCommand";
    case ErrorVariant::OutOfBounds: return "OutOfBounds";
  }
  // For a variant byte outside the eight enumerators.
  return "Unknown";
}

}  // namespace kx_protocol::error
