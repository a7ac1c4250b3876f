/*
 * Maps a handler's code to the HTTP status: only 400 and 404 pass through.
 */
#include "kx-core/kx-app-lib/web/request/render.h"

namespace kx_app_lib::web::request::render {

unsigned http_status_for(std::uint16_t code) {
  if (code == 400 || code == 404) return code;
  return 200;
}

}  // namespace kx_app_lib::web::request::render
