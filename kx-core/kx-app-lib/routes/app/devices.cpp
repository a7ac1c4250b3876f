/*
 * Serves the device palette as a fixed JSON answer, plus three guarded routes on a user's
 * simulated devices: adding one, reading its simulation parameters and setting them. Each guarded
 * route reads its input (body or query) first, then the path user, the guard and the application
 * state, and stops at the first error. Adding a device takes its record default from the system
 * settings. Both parameter routes answer with what get_sim_params returns for the device id.
 */
#include "kx-core/kx-app-lib/routes/app/devices.h"

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/kinds.h"
#include "kx-core/common/system/operating_settings.h"
#include "kx-core/kx-app-lib/routes/app/common.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/devices/devices.h"
#include "kx-core/kx-app-lib/web/request/query.h"

namespace kx_app_lib::routes::app::devices {

namespace {

using common::device::kinds::Type;
using error::ResponseCode;
using web::devices::AddDeviceRequestPayload;
using web::devices::AddDeviceResponsePayload;
using web::devices::GetSimParamsPayload;
using web::devices::GetSimParamsResponsePayload;
using web::devices::UpdateSimParamsPayload;

// Kind names come from the kinds table's text form, so the palette uses the same names that table
// gives.
std::string kind(Type type) { return std::string(common::device::kinds::as_str(type)); }

// The editor's palette: a group is one kind name or a list of [label, kind name] pairs. As a JSON
// value its keys come out in byte order, "(Factory)" first and "pH Probe" last.
nlohmann::json device_types_document() {
  using Pairs = std::vector<std::array<std::string, 2>>;
  // Each group value is either one kind name or an array of [label, kind name] pairs, e.g. "Pumps"
  // gives [["Peristaltic", …], ["Syringe", …]].
  nlohmann::json types{
      {"(Factory)", Pairs{{"Test Device", kind(Type::TestDevice)}}},
      {"Balance", kind(Type::Balance)},
      {"Mass Flow", Pairs{{"Meter", kind(Type::MassFlowMeter)}, {"Controller", kind(Type::MassFlowController)}}},
      {"Mixer", kind(Type::Mixer)},
      {"Optical Density Probe", kind(Type::OpticalDensity)},
      {"Pressure",
       Pairs{{"Controller", kind(Type::PressureController)}, {"Transducer", kind(Type::PressureTransducer)}}},
      {"Pumps", Pairs{{"Peristaltic", kind(Type::PeristalticPump)}, {"Syringe", kind(Type::SyringePump)}}},
      {"Temperature Probe", kind(Type::TemperatureProbe)},
      {"Valves", Pairs{{"Pinch", kind(Type::PinchValve)}, {"Solenoid", kind(Type::SolenoidValve)}, {"Rotary", ""}}},
      {"pH Probe", kind(Type::PhProbe)},
  };
  return nlohmann::json{{"data", {{"device_types", std::move(types)}}},
                        {"message", "successfully fetched device types"},
                        {"status", "success"}};
}

}  // namespace

error::Result<error::HttpResponse> get_device_types(server::http::Exchange&) {
  // Built and dumped once, like the container catalogue; later calls copy the cached text.
  static const std::string text = device_types_document().dump();
  return error::HttpResponse{200, std::string(web::request::render::kJsonContentType), text};
}

error::Result<error::HttpResponse> add_device(server::http::Exchange& exchange) {
  auto body = read_body<AddDeviceRequestPayload>(exchange);
  if (!body) return body.error();
  const auto missing = [] {
    // Unlike the container route, a missing segment here carries DeviceAdditionError, not
    // MissingRequestContent.
    return refusal(400, "error adding new device: missing user_id", ResponseCode::DeviceAdditionError);
  };
  if (!user_segment(exchange)) return missing();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());

  // The record default is read from the current settings on every call, so a settings change
  // applies to the next device added.
  const bool record = common::system::settings::default_record(state->settings()->settings);
  // The path user is passed both to select the setup and again as an argument of add_sim_device.
  auto added = state->setup(*user).add_sim_device(body->type, *user, record);
  if (!added) {
    // The device error's text goes into the error object's message, so the client sees why the add
    // failed.
    return refusal(400, "error adding new device", ResponseCode::DeviceAdditionError,
                   std::string(common::error::to_string(added.error())));
  }
  const auto devices = state->setup(*user).devices();
  const auto device = devices.get(*added);
  // If the new id is gone from the list read back, the answer is the missing-user_id refusal, as
  // in the container route.
  if (!device) return missing();  // removed in between
  // The payload points into `devices`, which stays alive until the answer is rendered.
  AddDeviceResponsePayload data{{{*added, &**device}}};
  return web::request::render::json(200, web::response::success(data, std::string("successfully added device")));
}

error::Result<error::HttpResponse> get_sim_params(server::http::Exchange& exchange) {
  // The query is read before the path, so a query the reader refuses answers 400 plain text even
  // when the path has no user.
  auto query = web::request::query::read<GetSimParamsPayload>(query_of(exchange));
  if (!query) return query_refusal(query.error());
  if (!user_segment(exchange)) {
    return refusal(400, "error fetching sim params: missing user_id", ResponseCode::MissingRequestContent);
  }
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // Unlike the update route, no existence check is made; whatever get_sim_params gives for the id
  // goes into the answer.
  GetSimParamsResponsePayload data{state->setup(*user).devices().get_sim_params(query->device_id)};
  return web::request::render::json(200,
                                    web::response::success(std::move(data), std::string("successfully fetched sim params")));
}

error::Result<error::HttpResponse> update_sim_params(server::http::Exchange& exchange) {
  auto body = read_body<UpdateSimParamsPayload>(exchange);
  if (!body) return body.error();
  if (!user_segment(exchange)) {
    return refusal(400, "error updating sim params: missing user_id", ResponseCode::MissingRequestContent);
  }
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // One devices handle serves the existence check, the update and the read-back.
  auto devices = state->setup(*user).devices();
  // A device that is not in the setup changes nothing and answers null.
  if (devices.get(body->device_id)) {
    // A failed update answers ErrorUpdatingSimParams without the underlying error text.
    if (auto updated = devices.update_sim_params(body->device_id, body->params); !updated) {
      return refusal(400, "error updating sim params", ResponseCode::ErrorUpdatingSimParams);
    }
  }
  // Read back after the update, so the answer shows the parameters as the setup holds them, not as
  // they were sent.
  GetSimParamsResponsePayload data{devices.get_sim_params(body->device_id)};
  return web::request::render::json(200,
                                    web::response::success(std::move(data), std::string("successfully updated sim params")));
}

}  // namespace kx_app_lib::routes::app::devices
