// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/kx-protocol/command/json.h"

// The ten records listed here are the same ten that json.h marks with KX_JSON_COMPILED_ONCE, one
// line each.
KX_JSON_COMPILE_HERE(kx_protocol::command::pump::peristaltic::stat::Command);
KX_JSON_COMPILE_HERE(kx_protocol::command::pump::syringe::stat::Command);
// The header's hand-written Codec for this record calls CompiledOnce<T>::read when
// use_compiled_once_v holds. It then rewrites a missing-field error to "value is missing".
KX_JSON_COMPILE_HERE(kx_protocol::command::temperature::stat::Command);
KX_JSON_COMPILE_HERE(kx_protocol::command::temperature::stat::Change);
KX_JSON_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Command);
KX_JSON_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command);
KX_JSON_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Command);
KX_JSON_COMPILE_HERE(kx_protocol::command::types::pump::syringe::tricontinent::config::Command);
// These points are read as objects keyed by their wire field names or as arrays of their values.
KX_JSON_COMPILE_HERE(kx_protocol::command::types::optical_density::kestrix::CalibrationPoint);
KX_JSON_COMPILE_HERE(kx_protocol::command::types::optical_density::kestrix::OptionalCalibrationPoint);
