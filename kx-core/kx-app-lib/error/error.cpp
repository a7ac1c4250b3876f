/*
 * Renders the application error three ways: to_string gives the wrapped error's own text,
 * debug_string puts the variant name around a debug form of the value, and error_response chooses
 * what an HTTP client receives. Two positional tables drive the names: kCodes follows the
 * ResponseCode values shifted up by one, and kVariantNames follows the order of the alternatives
 * in Error::Value. The copy, move and destroy members are defaulted here, out of line.
 */
#include "kx-core/kx-app-lib/error/error.h"

#include <array>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/types/debug_text.h"
#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-json/sink.h"
#include "kx-core/kx-types/recordable/error.h"

namespace kx_app_lib::error {

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

namespace {

using common::types::Overloaded;


// One row per response code: debug_name feeds debug_string, and text is what error_response sends
// to the client.
struct CodeEntry {
  std::string_view debug_name;
  std::string_view text;
};

// Indexed by code + 1.
constexpr std::array<CodeEntry, 24> kCodes{{
    {"Unknown", "unknown"},
    {"UserNotFound", "user not found"},
    {"Unauthorized", "unauthorized"},
    {"RecordNotFound", "record not found"},
    {"RecordExists", "record exists"},
    {"MissingRequestContent", "missing request content"},
    {"InvalidRequestContent", "invalid request content"},
    {"InvalidPassword", "invalid password"},
    {"InvalidModel", "invalid model"},
    {"InvalidAccountToken", "invalid account token"},
    {"ErrorSaving", "error saving"},
    {"DatabaseError", "database error"},
    {"UserAccountLocked", "user account locked"},
    {"RecipeIsActive", "recipe is active"},
    {"ErrorUpdatingSimParams", "error updating sim params"},
    {"DeviceAdditionError", "device addition error"},
    {"ContainerAdditionError", "container addition error"},
    {"UserSessionNotFound", "user session not found"},
    {"RecipeCompilationError", "recipe compilation error"},
    {"PasswordResetTokenExpired", "reset password token expired"},
    {"RegistrationTokenExpired", "registration token expired"},
    {"InvalidRegistrationToken", "invalid registration token"},
    {"UsernameAlreadyExists", "username already exists"},
    {"PasswordExpired", "password expired"},
}};

// Shifts the code by one so Unknown (-1) lands on row 0; UsernameAlreadyExists (21) reads row 22,
// "username already exists".
const CodeEntry& entry(ResponseCode code) {
  const int index = static_cast<int>(code) + 1;
  // A number the enum does not list, cast into a code, gets the Unknown row rather than an index
  // outside the array.
  if (index < 0 || index >= static_cast<int>(kCodes.size())) return kCodes[0];
  return kCodes[static_cast<std::size_t>(index)];
}

// Position must match Error::Value, because variant_name indexes this by value_.index(); index 15,
// the ResponseCode alternative, gives "ResponseError".
constexpr std::array<std::string_view, 20> kVariantNames{
    "Multipart", "SessionGetError", "SessionInsertError", "Web",     "Other",         "KxContainers", "KxEvents",
    "KxTypes",   "Common",          "Csv",                "Database", "Generic",      "Json",         "PasswordHasher",
    "Radix",     "ResponseError",   "Orm",                "StdIO",   "Unescape",      "ZipError",
};
// Checks only the count; the order has to be kept in step with Value by hand.
static_assert(kVariantNames.size() == std::variant_size_v<Error::Value>);

// Debug text for each kx_types error alternative, tagged by its kind, such as Connection(...) or
// Recordable(...).
std::string kx_types_debug(const kx_types::error::Error& error) {
  return std::visit(
      Overloaded{
          [](const kx_types::connection::error::Error& e) {
            return fmt::format("Connection({})", kx_types::connection::error::debug_name(e));
          },
          [](const kx_types::container::error::Error& e) {
            return fmt::format("Container({})", kx_types::container::error::debug_name(e));
          },
          [](const common::error::Error& e) { return fmt::format("Common({})", common::error::debug_string(e)); },
          [](const common::types::mode::error::Error& e) {
            return fmt::format("Mode({})", common::types::mode::error::to_string(e));
          },
          [](const kx_types::recordable::error::Error& e) {
            return fmt::format("Recordable({})", kx_types::recordable::error::debug_string(e));
          },
          [](const kx_types::error::SetupError& e) {
            // Only the Generic setup error carries text; every other setup error prints as
            // Setup(Activation).
            if (const auto* generic = std::get_if<kx_types::error::SetupError::Generic>(&e.value)) {
              return fmt::format("Setup(Generic({}))", common::types::quoted(generic->text));
            }
            return std::string("Setup(Activation)");
          },
          [](const common::types::user::error::Error& e) {
            return fmt::format("UserId({})", common::types::user::error::to_string(e));
          },
      },
      error.value);
}

std::string json_debug(const kx_json::Error& error) {
  // Position is shown only when the JSON error has one: Error("msg") or Error("msg", line: 3,
  // column: 7).
  if (!error.has_position()) return fmt::format("Error({})", common::types::quoted(error.message));
  return fmt::format("Error({}, line: {}, column: {})", common::types::quoted(error.message), error.line, error.column);
}

std::string unescape_debug(const kx_util::unescape::UnescapeError& error) {
  return std::visit(Overloaded{
                        [](const kx_util::unescape::InvalidEscape& e) {
                          // Doubled braces are literal braces in fmt, giving InvalidEscape {
                          // escape: ..., index: ..., string: ... }.
                          return fmt::format("InvalidEscape {{ escape: {}, index: {}, string: {} }}", common::types::quoted(e.escape),
                                             e.index, common::types::quoted(e.string));
                        },
                        [](const kx_util::unescape::InvalidUnicode& e) {
                          return fmt::format("InvalidUnicode {{ source: {}, index: {}, string: {} }}",
                                             common::types::quoted(kx_util::unescape::to_string(e.source)), e.index, common::types::quoted(e.string));
                        },
                    },
                    error);
}

// The system's message followed by the raw number; code 2 gives "<message> (os error 2)".
std::string io_text(const std::error_code& code) { return fmt::format("{} (os error {})", code.message(), code.value()); }

}  // namespace

std::string_view text(ResponseCode code) { return entry(code).text; }

std::string_view debug_name(ResponseCode code) { return entry(code).debug_name; }

// Goes through int16 first so the sign bits carry over: -1 becomes 65535, while 21 stays 21.
std::uint16_t wire_code(ResponseCode code) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(code)); }

std::string_view Error::variant_name() const { return kVariantNames[value_.index()]; }

// Mostly the wrapped text alone, with no variant name; Generic and PasswordHasher gain a prefix
// and a response code becomes its wire number.
std::string to_string(const Error& error) {
  return std::visit(
      Overloaded{
          [](const Multipart& e) { return e.text; },
          [](const SessionGetError& e) { return e.text; },
          [](const SessionInsertError& e) { return e.text; },
          [](const Web& e) { return e.text; },
          [](const Other& e) { return e.text; },
          [](const kx_types::container::error::Error& e) { return std::string(kx_types::container::error::display(e)); },
          [](const kx_events::error::Error& e) { return kx_events::error::to_string(e); },
          [](const kx_types::error::Error& e) { return kx_types::error::display(e); },
          [](const common::error::Error& e) { return common::error::to_string(e); },
          [](const Csv& e) { return e.text; },
          [](const Database& e) { return e.text; },
          [](const Generic& e) { return "Generic: " + common::types::quoted(e.text); },
          [](const kx_json::Error& e) { return e.text(); },
          [](const kx_util::password::PasswordHashError& e) {
            return "PasswordHasher: " + std::string(kx_util::password::to_string(e));
          },
          [](const Radix& e) { return e.text; },
          [](const ResponseCode& e) { return fmt::format("{}", wire_code(e)); },
          [](const kx_db::Error& e) { return kx_db::to_string(e); },
          [](const StdIO& e) { return io_text(e.code); },
          [](const kx_util::unescape::UnescapeError& e) { return kx_util::unescape::to_string(e); },
          [](const ZipError& e) { return e.text; },
      },
      error.value());
}

// Same dispatch as to_string, but text-held variants are quoted and nested errors use their own
// debug forms.
std::string debug_string(const Error& error) {
  const std::string inner = std::visit(
      Overloaded{
          [](const Multipart& e) { return common::types::quoted(e.text); },
          [](const SessionGetError& e) { return common::types::quoted(e.text); },
          [](const SessionInsertError& e) { return common::types::quoted(e.text); },
          [](const Web& e) { return common::types::quoted(e.text); },
          [](const Other& e) { return common::types::quoted(e.text); },
          [](const kx_types::container::error::Error& e) { return std::string(kx_types::container::error::debug_name(e)); },
          [](const kx_events::error::Error& e) { return kx_events::error::debug_string(e); },
          [](const kx_types::error::Error& e) { return kx_types_debug(e); },
          [](const common::error::Error& e) { return common::error::debug_string(e); },
          [](const Csv& e) { return common::types::quoted(e.text); },
          [](const Database& e) { return common::types::quoted(e.text); },
          [](const Generic& e) { return common::types::quoted(e.text); },
          [](const kx_json::Error& e) { return json_debug(e); },
          [](const kx_util::password::PasswordHashError& e) { return std::string(kx_util::password::to_string(e)); },
          [](const Radix& e) { return common::types::quoted(e.text); },
          [](const ResponseCode& e) { return std::string(debug_name(e)); },
          [](const kx_db::Error& e) { return kx_db::debug_string(e); },
          [](const StdIO& e) {
            return fmt::format("Os {{ code: {}, message: {} }}", e.code.value(), common::types::quoted(e.code.message()));
          },
          [](const kx_util::unescape::UnescapeError& e) { return unescape_debug(e); },
          [](const ZipError& e) { return common::types::quoted(e.text); },
      },
      error.value());
  // A UsernameAlreadyExists code gives ResponseError(UsernameAlreadyExists), and a Generic gives
  // Generic("...").
  return fmt::format("{}({})", error.variant_name(), inner);
}

// Builds the JSON body with keys in the order written; only a ResponseCode reaches the client with
// any detail.
HttpResponse error_response(const Error& error) {
  kx_json::TextSink body;
  body.begin_object();
  // A response code is answered with HTTP 200, and the failure shows only in the body, e.g.
  // {"error":{"code":21,"message":"username already exists"},"status":"error"}.
  if (const auto* code = std::get_if<ResponseCode>(&error.value())) {
    body.key("error");
    body.begin_object();
    body.key("code");
    body.unsigned_integer(wire_code(*code));
    body.key("message");
    body.string(text(*code));
    body.end_object();
    body.key("status");
    body.string("error");
    body.end_object();
    return HttpResponse{200, "application/json", body.take()};
  }
  // The debug text can hold SQL, paths and stored values: the log gets it, the client does not.
  spdlog::default_logger()->clone("kx_app_lib::error")->error("Internal error: {}", debug_string(error));
  // The client gets just the variant name, e.g. {"message":"Orm(internal
  // error)","status":"error"}.
  body.key("message");
  body.string(fmt::format("{}(internal error)", error.variant_name()));
  body.key("status");
  body.string("error");
  body.end_object();
  return HttpResponse{500, "application/json", body.take()};
}

}  // namespace kx_app_lib::error
