// The paging records' readers and writers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::pagination::PaginationRequestQuery);
KX_JSON_COMPILE_HERE(kx_app_lib::web::pagination::PaginationResponsePayload);
