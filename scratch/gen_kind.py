import os, sys
ROOT='/work/wt/i11/kx-core/kx-devices/src'
def gen(path, ns, cls, typ, stream_ns, cache, record_body, about):
    d=os.path.join(ROOT,path); os.makedirs(d, exist_ok=True)
    inc=f'kx-core/kx-devices/src/{path}'
    fq=f'kx_devices::{ns}'
    open(os.path.join(d,'device.h'),'w').write(f'''#pragma once
// {about}
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "{inc}/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace {fq} {{

struct Traits {{
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::{typ};
  static constexpr std::string_view debug_name = "{cls}";
  using Live = {ns.split("::")[-1]}::Live;
  using Static = {ns.split("::")[-1]}::Static;
  using Recordable = recordable::Recordable;
  using Emulated = {ns.split("::")[-1]}::Emulated;
  using Config = {ns.split("::")[-1]}::Config;
  using Cache = {cache};
  using Stream = kx_types::recordable::types::{stream_ns}::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
}};

class {cls} final : public Channelled<Traits> {{}};

}}  // namespace {fq}

extern template class kx_devices::Channelled<{fq}::Traits>;
''')
    open(os.path.join(d,'device.cpp'),'w').write(f'''#include "{inc}/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<{fq}::Traits>;

namespace {fq} {{

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {{
  using kx_types::recordable::record_value;
  Stream::value_type channel;
{record_body}
  return channel;
}}

}}  // namespace {fq}
''')
    open(os.path.join(d,'kind.h'),'w').write(f'''#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace {fq} {{

// "{typ_name(typ)}": registered with its reader; the factory makes it once its model is there.
const KindRegistration& registration();

}}  // namespace {fq}
''')
    open(os.path.join(d,'kind.cpp'),'w').write(f'''#include "{inc}/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "{inc}/device.h"

namespace {fq} {{

namespace {{

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {{
  return read_channelled<{cls}>(record, "{cls}");
}}

}}  // namespace

const KindRegistration& registration() {{
  static const KindRegistration kind{{.type = Traits::type, .read = read}};
  return kind;
}}

}}  // namespace {fq}
''')

NAMES={'PhProbe':'ph_probe','Balance':'balance','OpticalDensity':'optical_density','PressureTransducer':'pressure_transducer',
'PeristalticPump':'peristaltic_pump','SyringePump':'syringe_pump','TestDevice':'test_device','PinchValve':'pinch_valve',
'MassFlowMeter':'mass_flow_meter','TemperatureProbe':'temperature_probe'}
def typ_name(t): return NAMES[t]

kinds=[
 ('ph','ph','PhProbe','PhProbe','ph','StopFlag','  channel.value = record_value(recorded.value, live.value, now);',
  'The pH probe: one pH reading per channel, simulated or on the system\'s own pH board.'),
 ('balance','balance','Balance','Balance','balance','StopFlag','  channel.value = record_value(recorded.grams, live.grams, now);',
  'The balance: one weight in grams per channel, simulated or an Ohaus balance.'),
 ('optical_density','optical_density','OpticalDensityProbe','OpticalDensity','optical_density','StopFlag',
  '  channel.od = record_value(recorded.od, live.od, now);\n  channel.t = record_value(recorded.transmitted, live.transmitted, now);\n  channel.n = record_value(recorded.ninety_deg, live.ninety_deg, now);\n  channel.m = record_value(recorded.mcfarland, live.mcfarland, now);',
  'The optical-density probe: optical density, transmitted and scattered light and McFarland value\n// per channel, simulated or on the system\'s own board.'),
 ('pressure/transducer','pressure::transducer','PressureTransducer','PressureTransducer','pressure::transducer','StopFlag',
  '  channel.value = record_value(recorded.value, live.value, now);',
  'The pressure transducer: one pressure in torr per channel, simulated or a SciLog sensor.'),
 ('pump/peristaltic','pump::peristaltic','Pump','PeristalticPump','pump::peristaltic','std::vector<Live>',
  '  channel.ml_done = record_value(recorded.ml_done, live.ml_done, now);\n  channel.ml_min = record_value(recorded.ml_min, live.ml_min, now);\n  channel.status = record_value(recorded.status, live.status, now);\n  channel.mode = record_value(recorded.mode, live.mode, now);',
  'The peristaltic pump: rate, volumes, status and mode per channel; simulated, a MasterFlex pump or\n// the system\'s stepper-motor board.'),
 ('pump/syringe','pump::syringe','Pump','SyringePump','pump::syringe','std::vector<Live>',
  '  channel.status = record_value(recorded.status, live.status, now);\n  channel.mode = record_value(recorded.mode, live.mode, now);\n  channel.ul_min = record_value(recorded.ul_min, live.ul_min, now);\n  channel.finite_value = record_value(recorded.finite_value, live.finite_value, now);\n  channel.finite_ul_target = record_value(recorded.finite_ul_target, live.finite_ul_target, now);\n  channel.finite_ul_infused = record_value(recorded.finite_ul_infused, live.finite_ul_infused, now);\n  channel.finite_ul_withdrawn = record_value(recorded.finite_ul_withdrawn, live.finite_ul_withdrawn, now);\n  channel.position = record_value(recorded.position, live.position, now);\n  channel.valve_position = record_value(recorded.valve_position, live.valve_position, now);\n  channel.plunger_mode = record_value(recorded.plunger_mode, live.plunger_mode, now);\n  // The stream has no slot for "fu"; its recording state is left as it is.',
  'The syringe pump: rate, finite run, plunger and valve per channel; simulated or a TriContinent pump.'),
 ('test_device','test_device','Test','TestDevice','test_device','StopFlag',
  '  channel.v = record_value(recorded.value, live.value, now);\n  channel.r = record_value(recorded.roc, live.roc, now);',
  'The test device: a value that grows at a settable rate per channel, simulated or on the test board.'),
 ('valve/pinch','valve::pinch','PinchValve','PinchValve','valve::pinch','StopFlag',
  '  channel.value = record_value(recorded.position, live.position, now);',
  'The pinch valve: one position per channel (1.0 fully open), simulated or on the pinch valve board.'),
 ('mass_flow/meter','mass_flow::meter','MassFlowMeter','MassFlowMeter','mass_flow::meter','StopFlag',
  '  channel.value = record_value(recorded.value, live.value, now);',
  'The mass flow meter: one flow in mL/min per channel; simulated only.'),
 ('temperature','temperature','TemperatureProbe','TemperatureProbe','temperature','StopFlag',
  '  channel.value = record_value(recorded.celsius, live.celsius, now);',
  'The temperature probe: one temperature in degrees Celsius per channel; simulated only.'),
]
for k in kinds: gen(*k)
