// Reading and writing a typical device record: a 6-channel peristaltic pump object with its base,
// live, static, recordable and configuration parts.

#include <benchmark/benchmark.h>

#include "kx-core/kx-json/json.h"

namespace pump_bench {

enum class Interface : std::uint8_t { Sim, Can, Ethernet, Serial, Virtual, Pal };

struct Base {
  kx_json::BoundedText<32> name;
  kx_json::BoundedText<32> type;
  std::uint8_t device_id = 0;
  std::string user_id;
  Interface interface = Interface::Sim;
  std::optional<std::uint8_t> virtual_device_id;
};

struct Live {
  std::uint8_t m = 0;
  std::uint8_t s = 0;
  float r = 0;
  std::optional<float> a;
  float d = 0;
  std::uint8_t ru = 0;
};

struct Static {
  std::optional<float> max_rate;
  std::optional<float> min_rate;
  std::optional<std::string> tubing;
};

using RecordableType = std::variant<kx_json::Unit, std::uint64_t, std::int64_t, kx_json::Unit>;

struct Recordable {
  bool r = false;
  RecordableType k;
  std::int64_t t = 0;
  std::optional<float> v;
  std::uint64_t c = 0;
};

struct Recorded {
  Recordable rate;
  Recordable dispensed;
};

struct Scaling {
  std::optional<float> rev_per_ml;
  std::optional<std::uint32_t> steps_per_rev;
  std::optional<float> frequency_scaling;
};

struct ConfigT {
  std::uint8_t protocol = 0;
  std::vector<Scaling> data;
};

using Board = std::variant<ConfigT>;
using Config = std::variant<kx_json::Unit, Board>;

struct Pump {
  Base base;
  std::vector<Live> live;
  std::vector<Static> stat;
  std::vector<Recorded> recorded;
  Config config;
};

}  // namespace pump_bench

using namespace pump_bench;

template <>
struct kx_json::Enum<Interface> {
  static constexpr std::string_view name = "Interface";
  static constexpr EnumForm form = EnumForm::number;
  static constexpr std::array<EnumEntry<Interface>, 6> entries{{{Interface::Sim, "Sim"},
                                                                {Interface::Can, "Can"},
                                                                {Interface::Ethernet, "Ethernet"},
                                                                {Interface::Serial, "Serial"},
                                                                {Interface::Virtual, "Virtual"},
                                                                {Interface::Pal, "Pal"}}};
};
template <>
struct kx_json::Record<Base> {
  static constexpr std::string_view name = "DeviceBase";
  static constexpr auto fields = std::tuple{field("name", &Base::name),           field("type", &Base::type),
                                            field("device_id", &Base::device_id), field("user_id", &Base::user_id),
                                            field("interface", &Base::interface),
                                            field("virtual_device_id", &Base::virtual_device_id)};
};
template <>
struct kx_json::Record<Live> {
  static constexpr std::string_view name = "Live";
  static constexpr auto fields = std::tuple{field("m", &Live::m), field("s", &Live::s), field("r", &Live::r),
                                            field("a", &Live::a), field("d", &Live::d), field("ru", &Live::ru)};
};
template <>
struct kx_json::Record<Static> {
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{field("max_rate", &Static::max_rate), field("min_rate", &Static::min_rate),
                                            field("tubing", &Static::tubing)};
};
template <>
struct kx_json::Variant<RecordableType> {
  static constexpr std::string_view name = "RecordableType";
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<std::string_view, 4> names{"Everytime", "EveryN", "Interval", "OnChange"};
};
template <>
struct kx_json::Record<Recordable> {
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{field("r", &Recordable::r), field("k", &Recordable::k),
                                            field("t", &Recordable::t), field("v", &Recordable::v),
                                            field("c", &Recordable::c)};
};
template <>
struct kx_json::Record<Recorded> {
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{field("rate", &Recorded::rate), field("dispensed", &Recorded::dispensed)};
};
template <>
struct kx_json::Record<Scaling> {
  static constexpr std::string_view name = "StepperMotorScaling";
  static constexpr auto fields = std::tuple{field("rev_per_ml", &Scaling::rev_per_ml),
                                            field("steps_per_rev", &Scaling::steps_per_rev),
                                            field("frequency_scaling", &Scaling::frequency_scaling)};
};
template <>
struct kx_json::Record<ConfigT> {
  static constexpr std::string_view name = "ConfigT";
  static constexpr auto fields = std::tuple{field("protocol", &ConfigT::protocol), field("data", &ConfigT::data)};
};
template <>
struct kx_json::Variant<Board> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 1> names{"StepperMotor"};
};
template <>
struct kx_json::Variant<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
};
template <>
struct kx_json::Record<Pump> {
  static constexpr std::string_view name = "DeviceT";
  static constexpr auto fields = std::tuple{field("base", &Pump::base), field("live", &Pump::live),
                                            field("stat", &Pump::stat), field("recorded", &Pump::recorded),
                                            field("config", &Pump::config)};
};

namespace {

Pump make_pump() {
  Pump pump;
  pump.base = {*kx_json::BoundedText<32>::from("Pump 1"), *kx_json::BoundedText<32>::from("peristaltic_pump"), 4, "L",
               Interface::Can, std::nullopt};
  ConfigT board;
  for (int i = 0; i < 6; ++i) {
    pump.live.push_back({1, 1, 12.5f + static_cast<float>(i), i % 2 ? std::optional<float>(3.25f) : std::nullopt,
                         0.1f * static_cast<float>(i), 2});
    pump.stat.push_back({100.0f, 0.01f, "pharmed"});
    Recordable rate{true, RecordableType{std::in_place_index<1>, 10u}, 1707042030000 + i, 12.5f, 3};
    Recordable dispensed{false, RecordableType{std::in_place_index<3>}, 1707042030000, std::nullopt, 0};
    pump.recorded.push_back({rate, dispensed});
    board.data.push_back({0.0123f, 200, 1.0f});
  }
  pump.config = Config{std::in_place_index<1>, Board{board}};
  return pump;
}

void WritePumpText(benchmark::State& state) {
  const Pump pump = make_pump();
  for (auto _ : state) {
    auto text = kx_json::to_tagged_text("peristaltic_pump", pump);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WritePumpText);

void ReadPumpText(benchmark::State& state) {
  const std::string text = kx_json::to_tagged_text("peristaltic_pump", make_pump());
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    auto pump = kx_json::from_text<Pump>(text);
    if (!pump) state.SkipWithError(pump.error().text().c_str());
    benchmark::DoNotOptimize(pump);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadPumpText);

void WritePumpValue(benchmark::State& state) {
  const Pump pump = make_pump();
  for (auto _ : state) {
    auto value = kx_json::to_sorted_value(pump);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WritePumpValue);

void ReadPumpValue(benchmark::State& state) {
  const nlohmann::json value = kx_json::to_sorted_value(make_pump());
  for (auto _ : state) {
    auto pump = kx_json::from_value<Pump>(value);
    if (!pump) state.SkipWithError(pump.error().text().c_str());
    benchmark::DoNotOptimize(pump);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadPumpValue);

}  // namespace
