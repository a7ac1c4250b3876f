// Runs one operation of the application layer N times, so that instruction counts per operation
// can be taken with callgrind: run it at two lengths and divide the difference of the totals by
// the difference of the lengths; set-up costs cancel out.
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null kx_app_opcount setup-answer 2000
//
// Operations: setup-answer (the body of the answer to a user's setup read, for a setup of a
// balance, a pH probe, a pump and a virtual device with six children, two containers, two
// connections, a PID controller, a recipe and layout data: about 6 kB).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/state/user_setup.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/pid/messages.h"

namespace {

using common::types::user::UserId;

template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

bool fill(const kx_app_lib::state::AppState& state, UserId user) {
  const auto setup = state.setup(user);
  bool ok = setup.add_sim_device("balance", user, false).has_value() &&
            setup.add_sim_device("ph_probe", user, true).has_value() &&
            setup.add_sim_device("peristaltic_pump", user, false).has_value() &&
            setup.add_sim_device("virtual_device", user, false).has_value() &&
            setup.add_container("50 mL beaker", 5, std::string("feed")).has_value() &&
            setup.add_container("T junction", 12, std::nullopt).has_value() &&
            setup.add_connection(nlohmann::json::parse(R"({"t":2,"length_mm":250,"id_mm":1.5,"od_mm":3,"id":12})"))
                .has_value() &&
            setup.add_connection(nlohmann::json::parse(R"({"t":1,"length_mm":5.25,"id_mm":1,"od_mm":2,"id":3})"))
                .has_value();
  auto message = kx_json::from_text<kx_types::pid::messages::CreatePidControllersMessage>(
      R"({"controllers":[{"name":"heater","input":{"kind":4,"units":0,"device_id":2,"index":0},)"
      R"("output":{"kind":5,"units":1,"device_id":3,"index":0},"pid":{"enabled":true,"setpoint":7.25}}]})");
  ok = ok && message && setup.pid().insert_from_create_message(setup.devices(), std::move(*message)).has_value();
  setup.recipe().set_code(std::string("print('hi')\n"));
  setup.recipe().assign_pid(4242);
  state.timestamp_session(user, 1'760'000'000'123);
  auto sandbox = kx_json::from_text<kx_app_lib::web::sandbox::SandboxData>(
      R"({"containers":{"5":{"centroid":{"x":1,"y":2},"display":{"z":1},"dragEnabled":true,)"
      R"("rotation":0.1,"selected":false,"x":10,"y":20}},"devices":{"2":{"nodes":{}}}})");
  ok = ok && sandbox;
  if (sandbox) state.session(user).update_sandbox_data(std::move(*sandbox));
  return ok;
}

// As the setup route answers: the data read from the state, written in the envelope.
int setup_answer(std::uint64_t n) {
  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16);
  const auto user = UserId::user(3);
  if (!fill(state, user)) {
    std::fprintf(stderr, "setup not filled\n");
    return 1;
  }
  std::size_t bytes = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto body =
        kx_app_lib::state::user_setup_answer_body(state, user, false, false, fmt::format("fetched setup for user: {}", user));
    if (!body) return 1;
    bytes = body->size();
    keep(body);
  }
  std::fprintf(stderr, "%zu bytes per answer\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kx_app_opcount setup-answer <N>\n");
    return 2;
  }
  std::uint64_t n = 0;
  const std::string_view count(argv[2]);
  if (std::from_chars(count.data(), count.data() + count.size(), n).ec != std::errc{}) return 2;
  if (std::strcmp(argv[1], "setup-answer") == 0) return setup_answer(n);
  std::fprintf(stderr, "unknown operation %s\n", argv[1]);
  return 2;
}
