/*
 * Defines the types of a pump record and the kx_json specialisations that give each field its JSON
 * key and each variant its tag names, together with make_pump, which fills one record. The
 * benchmarks write that record and read it back through these specialisations. A field is written
 * under the key given in its Record's fields tuple, in the order the tuple lists them.
 */
#pragma once
// A typical device record for measurements: a 6-channel peristaltic pump object with its base,
// live, static, recordable and configuration parts (about 2 KB of JSON text).

#include "kx-core/kx-json/json.h"

namespace pump_bench {

// The Enum specialisation below names each enumerator and selects EnumForm::number. Its entries
// array must have one entry for each enumerator.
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

// The k field is a variant with two Unit alternatives (index 0 and 3). A variant that repeats a
// type cannot be built from the type alone, so make_pump builds it with std::in_place_index.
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

// Each of live, stat and recorded holds one entry per channel, so make_pump gives all three the
// same length.
struct Pump {
  Base base;
  std::vector<Live> live;
  std::vector<Static> stat;
  std::vector<Recorded> recorded;
  Config config;
};

}  // namespace pump_bench

// Six entries, one for each enumerator of Interface, in declaration order.
template <>
struct kx_json::Enum<pump_bench::Interface> {
  using E = pump_bench::Interface;
  static constexpr std::string_view name = "Interface";
  static constexpr EnumForm form = EnumForm::number;
  static constexpr std::array<EnumEntry<E>, 6> entries{{{E::Sim, "Sim"},
                                                        {E::Can, "Can"},
                                                        {E::Ethernet, "Ethernet"},
                                                        {E::Serial, "Serial"},
                                                        {E::Virtual, "Virtual"},
                                                        {E::Pal, "Pal"}}};
};
template <>
struct kx_json::Record<pump_bench::Base> {
  using R = pump_bench::Base;
  static constexpr std::string_view name = "DeviceBase";
  static constexpr auto fields = std::tuple{field("name", &R::name),           field("type", &R::type),
                                            field("device_id", &R::device_id), field("user_id", &R::user_id),
                                            field("interface", &R::interface),
                                            field("virtual_device_id", &R::virtual_device_id)};
};
template <>
struct kx_json::Record<pump_bench::Live> {
  using R = pump_bench::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields = std::tuple{field("m", &R::m), field("s", &R::s), field("r", &R::r),
                                            field("a", &R::a), field("d", &R::d), field("ru", &R::ru)};
};
template <>
struct kx_json::Record<pump_bench::Static> {
  using R = pump_bench::Static;
  static constexpr std::string_view name = "Static";
  static constexpr auto fields = std::tuple{field("max_rate", &R::max_rate), field("min_rate", &R::min_rate),
                                            field("tubing", &R::tubing)};
};
// External tagging with one name per alternative, in index order. The two Unit alternatives differ
// only by their position in this array.
template <>
struct kx_json::Variant<pump_bench::RecordableType> {
  static constexpr std::string_view name = "RecordableType";
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<std::string_view, 4> names{"Everytime", "EveryN", "Interval", "OnChange"};
};
template <>
struct kx_json::Record<pump_bench::Recordable> {
  using R = pump_bench::Recordable;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{field("r", &R::r), field("k", &R::k), field("t", &R::t),
                                            field("v", &R::v), field("c", &R::c)};
};
template <>
struct kx_json::Record<pump_bench::Recorded> {
  using R = pump_bench::Recorded;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{field("rate", &R::rate), field("dispensed", &R::dispensed)};
};
template <>
struct kx_json::Record<pump_bench::Scaling> {
  using R = pump_bench::Scaling;
  static constexpr std::string_view name = "StepperMotorScaling";
  static constexpr auto fields = std::tuple{field("rev_per_ml", &R::rev_per_ml),
                                            field("steps_per_rev", &R::steps_per_rev),
                                            field("frequency_scaling", &R::frequency_scaling)};
};
template <>
struct kx_json::Record<pump_bench::ConfigT> {
  using R = pump_bench::ConfigT;
  static constexpr std::string_view name = "ConfigT";
  static constexpr auto fields = std::tuple{field("protocol", &R::protocol), field("data", &R::data)};
};
// A single-alternative variant, still adjacently tagged, so its one alternative is always written
// with the tag "StepperMotor".
template <>
struct kx_json::Variant<pump_bench::Board> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 1> names{"StepperMotor"};
};
// Index 0 ("Sim") holds Unit and index 1 holds Board, so a board config is written with two levels
// of adjacent tags.
template <>
struct kx_json::Variant<pump_bench::Config> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 2> names{"Sim", "Kestrix"};
};
template <>
struct kx_json::Record<pump_bench::Pump> {
  using R = pump_bench::Pump;
  static constexpr std::string_view name = "DeviceT";
  static constexpr auto fields = std::tuple{field("base", &R::base), field("live", &R::live), field("stat", &R::stat),
                                            field("recorded", &R::recorded), field("config", &R::config)};
};

namespace pump_bench {

// Odd channels get an a value of 3.25 and even channels leave it empty, so the record holds both
// present and absent optionals. rate takes alternative 1 with 10 and a t that rises by one per
// channel, while dispensed takes the Unit alternative 3.
inline Pump make_pump() {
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
  // Index 1 selects the board alternative, which holds the six scaling entries collected in the
  // loop.
  pump.config = Config{std::in_place_index<1>, Board{board}};
  return pump;
}

}  // namespace pump_bench
