// The user-setup answer as the front-end receives it: a setup with several device kinds (a
// virtual device's children push the ids past 9, so "10" sorts before "2"), containers,
// connections, PID controllers, a recipe with a process id, and a session with layout data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/setup/sorted_json_text.h"
#include "kx-core/kx-app-lib/state/user_setup.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/pid/messages.h"

namespace user_setup_answer_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::testing::StateHarness;
using nlohmann::json;

// Every expected body below is written for user 3, so the ids in them and the "user_id":"3" fields
// follow from this value.
const UserId kUser = UserId::user(3);

// The body of the answer to GET /api/app/setup/3.
std::string answer_body(const StateHarness& h, UserId user) {
  // The message argument comes back unchanged as the body's "message" field. If no body is
  // produced, the check fails and the empty string makes the comparison fail too, instead of
  // throwing.
  auto body = kx_app_lib::state::user_setup_answer_body(h.state, user, false, false, "fetched setup for user: 3");
  EXPECT_TRUE(body.has_value());
  return body.value_or("");
}

// Builds kUser's setup in a fixed order so every id in the expected body is predictable. The three
// sim devices take ids 1 to 3 and the virtual device takes 4. Containers and connections keep the
// ids given to them. The PID controller becomes entry "0".
void fill(const StateHarness& h) {
  const auto setup = h.state.setup(kUser);
  ASSERT_EQ(setup.add_sim_device("balance", kUser, false), 1);
  // Only the ph probe passes true here, and in the expected body it is the only device whose
  // recorded entry shows "r":true.
  ASSERT_EQ(setup.add_sim_device("ph_probe", kUser, true), 2);
  ASSERT_EQ(setup.add_sim_device("peristaltic_pump", kUser, false), 3);
  // In the expected body this device has id 4 with "number_devices":6, and its children take ids 5
  // to 10 with virtual_device_id 4.
  ASSERT_TRUE(setup.add_sim_device("virtual_device", kUser, false).has_value());
  // The name holds escaped quotes that must reach the body as feed \"A\". The second container has
  // no name, and the body shows it named "T junction 12" from its type and id.
  ASSERT_TRUE(setup.add_container("50 mL beaker", 5, std::string("feed \"A\"")).has_value());
  ASSERT_TRUE(setup.add_container("T junction", 12, std::nullopt).has_value());
  // One connection is given bare and the other wrapped in {"connection":{...}}. The expected body
  // lists both in the wrapped form, with "type":"connection", a null p1, and the millimetre values
  // written as doubles.
  ASSERT_TRUE(setup.add_connection(json::parse(R"({"t":2,"length_mm":250,"id_mm":1.5,"od_mm":3,"p0":null,"id":12})"))
                  .has_value());
  ASSERT_TRUE(setup.add_connection(json::parse(R"({"connection":{"type":"connection","t":1,"length_mm":5.25,)"
                                               R"("id_mm":1,"od_mm":2,"id":3}})"))
                  .has_value());
  // The controller's input points at device 2 and its output at device 3. The body shows the
  // stored controller with device_type and device_size per side, plus PID fields the message never
  // set: update_interval, schedule, integral_term and output_limits.
  auto message = kx_json::from_text<kx_types::pid::messages::CreatePidControllersMessage>(
      R"({"controllers":[{"name":"heater","input":{"kind":4,"units":0,"device_id":2,"index":0},)"
      R"("output":{"kind":5,"units":1,"device_id":3,"index":0},"pid":{"enabled":true,"setpoint":7.25}}]})");
  // On a failed parse the error text is streamed into the failure message, so the reason shows in
  // the test output.
  ASSERT_TRUE(message.has_value()) << message.error().text();
  const auto made = setup.pid().insert_from_create_message(setup.devices(), std::move(*message));
  ASSERT_TRUE(made.has_value()) << common::error::to_string(made.error());
  // Code, name and process id 4242 appear verbatim in the body's recipe object, which still has
  // status "fresh" and zero start and finish times.
  setup.recipe().set_code(std::string("print('hi')\n"));
  setup.recipe().set_name(std::string("stir"));
  setup.recipe().assign_pid(4242);
  // The body carries this value twice, as data.session_timestamp and inside session.
  h.state.timestamp_session(kUser, 1'760'000'000'123);
  // The layout is parsed as SandboxData. In the body, absent fields such as port_0_parent_key,
  // controlsVisible and dragStart come out as null, and integer coordinates are written as doubles
  // (2 becomes 2.0).
  auto sandbox = kx_json::from_text<kx_app_lib::web::sandbox::SandboxData>(
      R"({"connections":{"1":{"connecting_points":[{"x":1.5,"y":2,"node":4}],"port_0_class":"in"}},)"
      R"("containers":{"5":{"centroid":{"x":1,"y":2},"display":{"z":1,"a":[true,null]},"dragEnabled":true,)"
      R"("rotation":0.1,"selected":false,"x":10,"y":20}},"devices":{"2":{"nodes":{}}}})");
  ASSERT_TRUE(sandbox.has_value()) << sandbox.error().text();
  h.state.session(kUser).update_sandbox_data(std::move(*sandbox));
}

// The whole answer is compared as text, so any change in field order, number formatting or key
// order in the device map fails here. Device keys run "1", "10", "2" … "9", while containers and
// connections are listed as "5", "12" and "3", "12".
TEST(UserSetupAnswer, TheBodyOfAFullSetup) {
  StateHarness h;
  fill(h);
  EXPECT_EQ(answer_body(h, kUser),
      R"({"data":{"setup_loading":false,"session_timestamp":1760000000123,"action_queue_error":false,"devices)"
      R"(":{"1":{"device":{"base":{"device_id":1,"interface":0,"name":"balance_000001","type":"balance","user)"
      R"(_id":"3","virtual_device_id":null},"config":{"type":"Sim"},"live":[{"g":0.0}],"recorded":[{"g":{"c":)"
      R"(0,"k":"OnChange","r":false,"t":0,"v":null}}],"stat":[{}],"type":"balance"}},"10":{"device":{"base":{)"
      R"("device_id":10,"interface":0,"name":"PINCH VALVE","type":"pinch_valve","user_id":"3","virtual_device)"
      R"(_id":4},"config":"Sim","live":[{"p":1.0}],"recorded":[{"p":{"c":0,"k":"OnChange","r":false,"t":0,"v")"
      R"(:null}}],"stat":[{}],"type":"pinch_valve"}},"2":{"device":{"base":{"device_id":2,"interface":0,"name)"
      R"(":"ph_probe_000002","type":"ph_probe","user_id":"3","virtual_device_id":null},"config":{"type":"Sim")"
      R"(},"live":[{"v":7.0}],"recorded":[{"v":{"c":0,"k":"OnChange","r":true,"t":0,"v":null}}],"stat":[{}],")"
      R"(type":"ph_probe"}},"3":{"device":{"base":{"device_id":3,"interface":0,"name":"peristaltic_pump_00000)"
      R"(3","type":"peristaltic_pump","user_id":"3","virtual_device_id":null},"config":{"type":"Sim"},"live":)"
      R"([{"m":0,"md":0.0,"mm":0.0,"mt":0.0,"s":0}],"recorded":[{"m":{"c":0,"k":"OnChange","r":false,"t":0,"v)"
      R"(":null},"md":{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"mm":{"c":0,"k":"OnChange","r":false,"t)"
      R"(":0,"v":null},"s":{"c":0,"k":"OnChange","r":false,"t":0,"v":null}}],"stat":[{"max_ml_min":0.0,"tubin)"
      R"(g_id_mm":0.0,"tubing_length_mm":0.0}],"type":"peristaltic_pump"}},"4":{"device":{"base":{"device_id")"
      R"(:4,"interface":0,"name":"virtual_device_000004","type":"virtual_device","user_id":"3","virtual_devic)"
      R"(e_id":null},"config":{"Tff":{}},"number_devices":6,"type":"virtual_device"}},"5":{"device":{"base":{)"
      R"("device_id":5,"interface":0,"name":"FEED PUMP","type":"peristaltic_pump","user_id":"3","virtual_devi)"
      R"(ce_id":4},"config":{"type":"Sim"},"live":[{"m":0,"md":0.0,"mm":0.0,"mt":0.0,"s":0}],"recorded":[{"m")"
      R"(:{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"md":{"c":0,"k":"OnChange","r":false,"t":0,"v":null)"
      R"(},"mm":{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"s":{"c":0,"k":"OnChange","r":false,"t":0,"v")"
      R"(:null}}],"stat":[{"max_ml_min":0.0,"tubing_id_mm":0.0,"tubing_length_mm":0.0}],"type":"peristaltic_p)"
      R"(ump"}},"6":{"device":{"base":{"device_id":6,"interface":0,"name":"BUFFER PUMP","type":"peristaltic_p)"
      R"(ump","user_id":"3","virtual_device_id":4},"config":{"type":"Sim"},"live":[{"m":0,"md":0.0,"mm":0.0,")"
      R"(mt":0.0,"s":0}],"recorded":[{"m":{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"md":{"c":0,"k":"On)"
      R"(Change","r":false,"t":0,"v":null},"mm":{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"s":{"c":0,"k)"
      R"(":"OnChange","r":false,"t":0,"v":null}}],"stat":[{"max_ml_min":0.0,"tubing_id_mm":0.0,"tubing_length)"
      R"(_mm":0.0}],"type":"peristaltic_pump"}},"7":{"device":{"base":{"device_id":7,"interface":0,"name":"PE)"
      R"(RMEATE PUMP","type":"peristaltic_pump","user_id":"3","virtual_device_id":4},"config":{"type":"Sim"},)"
      R"("live":[{"m":0,"md":0.0,"mm":0.0,"mt":0.0,"s":0}],"recorded":[{"m":{"c":0,"k":"OnChange","r":false,")"
      R"(t":0,"v":null},"md":{"c":0,"k":"OnChange","r":false,"t":0,"v":null},"mm":{"c":0,"k":"OnChange","r":f)"
      R"(alse,"t":0,"v":null},"s":{"c":0,"k":"OnChange","r":false,"t":0,"v":null}}],"stat":[{"max_ml_min":0.0)"
      R"(,"tubing_id_mm":0.0,"tubing_length_mm":0.0}],"type":"peristaltic_pump"}},"8":{"device":{"base":{"dev)"
      R"(ice_id":8,"interface":0,"name":"PRES XDCRS","type":"pressure_transducer","user_id":"3","virtual_devi)"
      R"(ce_id":4},"config":"Sim","live":[{"v":0.0},{"v":0.0},{"v":0.0}],"recorded":[{"v":{"c":0,"k":"OnChang)"
      R"(e","r":false,"t":0,"v":null}},{"v":{"c":0,"k":"OnChange","r":false,"t":0,"v":null}},{"v":{"c":0,"k":)"
      R"("OnChange","r":false,"t":0,"v":null}}],"stat":[{},{},{}],"type":"pressure_transducer"}},"9":{"device)"
      R"(":{"base":{"device_id":9,"interface":0,"name":"BALANCES","type":"balance","user_id":"3","virtual_dev)"
      R"(ice_id":4},"config":{"type":"Sim"},"live":[{"g":0.0},{"g":0.0},{"g":0.0}],"recorded":[{"g":{"c":0,"k)"
      R"(":"OnChange","r":false,"t":0,"v":null}},{"g":{"c":0,"k":"OnChange","r":false,"t":0,"v":null}},{"g":{)"
      R"("c":0,"k":"OnChange","r":false,"t":0,"v":null}}],"stat":[{},{},{}],"type":"balance"}}},"containers":)"
      R"({"5":{"container":{"type":"Glassware","base":{"name":"feed \"A\"","type":"50 mL beaker","container_i)"
      R"(d":5,"number_ports":0},"stat":{"h_mm":60.0,"od_mm":42.0,"id_mm":38.0,"open_mm":38.0,"material":"glas)"
      R"(s","flr_mm":2.5,"fml":[]}}},"12":{"container":{"type":"Union","base":{"name":"T junction 12","type":)"
      R"("T junction","container_id":12,"number_ports":3}}}},"connections":{"3":{"connection":{"type":"connec)"
      R"(tion","t":1,"length_mm":5.25,"id_mm":1.0,"od_mm":2.0,"p0":null,"p1":null,"id":3}},"12":{"connection")"
      R"(:{"type":"connection","t":2,"length_mm":250.0,"id_mm":1.5,"od_mm":3.0,"p0":null,"p1":null,"id":12}}})"
      R"(,"recipe":{"status":"fresh","prompt":null,"input":null,"started_at":0,"finished_at":0,"last_ping":nu)"
      R"(ll,"pid":4242,"host":0,"process_kind":0,"code":"print('hi')\n","name":"stir","file_data":{"log":null)"
      R"(,"stdout":null,"stderr":null}},"pid":{"0":{"name":"heater","input":{"kind":4,"units":0,"device_id":2)"
      R"(,"device_type":8,"device_size":1,"index":0},"output":{"kind":5,"units":1,"device_id":3,"device_type")"
      R"(:0,"device_size":1,"index":0},"pid":{"enabled":true,"update_interval":{"secs":1,"nanos":0},"last_tic)"
      R"(k":null,"setpoint":7.25,"last_input":null,"last_output":null,"schedule":[],"active_schedule":null,"i)"
      R"(ntegral_term":0.0,"output_limits":[null,null]}}},"logged_in":false,"session":{"sandbox_data":{"conne)"
      R"(ctions":{"1":{"connecting_points":[{"x":1.5,"y":2.0,"node":4}],"port_0_class":"in","port_0_parent_ke)"
      R"(y":null,"port_1_class":null,"port_1_parent_key":null}},"containers":{"5":{"centroid":{"x":1.0,"y":2.)"
      R"(0},"controlsVisible":null,"display":{"a":[true,null],"z":1},"dragEnabled":true,"dragStart":null,"rot)"
      R"(ation":0.1,"selected":false,"x":10.0,"y":20.0}},"devices":{"2":{"nodes":{}}}},"session_timestamp":17)"
      R"(60000000123,"setup_loading":null}},"message":"fetched setup for user: 3","status":"success"})");
}

// User 8 has nothing stored but still gets a success answer with empty maps, a null recipe pid,
// code and name, and null session data. The message names user 3 only because answer_body always
// passes that text.
TEST(UserSetupAnswer, TheBodyOfAFreshUser) {
  StateHarness h;
  EXPECT_EQ(answer_body(h, UserId::user(8)),
      R"({"data":{"setup_loading":false,"session_timestamp":null,"action_queue_error":false,"devices":{},"con)"
      R"(tainers":{},"connections":{},"recipe":{"status":"fresh","prompt":null,"input":null,"started_at":0,"f)"
      R"(inished_at":0,"last_ping":null,"pid":null,"host":0,"process_kind":0,"code":null,"name":null,"file_da)"
      R"(ta":{"log":null,"stdout":null,"stderr":null}},"pid":{},"logged_in":false,"session":{"sandbox_data":n)"
      R"(ull,"session_timestamp":null,"setup_loading":null}},"message":"fetched setup for user: 3","status":")"
      R"(success"})");
}

// with_sorted_keys must give exactly the text that nlohmann::json prints after parsing the same
// input. That library's default object type is an ordered std::map, so its dump lists keys in byte
// order and serves as the reference.
TEST(SortedJsonText, EveryObjectListsItsKeysInByteOrder) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The cases cover strings holding braces, brackets, commas and escaped quotes that must not be
  // read as structure. They also cover escaped and non-ASCII keys, where "Z" sorts before "z" and
  // both before the two-byte key, empty containers, and a repeated key.
  const std::vector<Case> cases{
      {"scalars", "1.5"},
      {"text", R"("b,}a")"},
      {"empty", R"({"x":{},"a":[]})"},
      {"ids", R"({"2":{"b":1,"a":2},"10":null,"1":[{"z":true,"y":false}]})"},
      {"nested arrays", R"([[{"b":[1,{"d":0,"c":1}],"a":"}"}],[]])"},
      {"escaped keys", R"({"b\"":1,"\u0001":2,"b":3,"\\":4,"a\n":5})"},
      {"texts with quotes and brackets", R"({"k":"a\"]}","e":"\\","d":"x"})"},
      {"repeated key keeps its last value", R"({"b":1,"a":2,"b":3})"},
      {"non-ASCII keys", "{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}"},
  };

  for (const auto& c : cases) {
    // Each case's name is streamed into its failure message, so a mismatch says which input broke.
    EXPECT_EQ(kx_app_lib::setup::with_sorted_keys(c.text), json::parse(c.text).dump()) << c.name;
  }
}

}  // namespace
}  // namespace user_setup_answer_test
