// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/common/system/update_error_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(common::system::update::AppUpdateStatus);
