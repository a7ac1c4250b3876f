/*
 * Takes an application update package one chunk per request into the staging archive. When the
 * chunk writer reports the upload complete, extraction is handed to a Detach callback, so the
 * request is answered without waiting for it. detach_on_thread is the default callback: it runs
 * the task on a detached std::thread and logs any std::exception the task throws.
 * run_update_extraction is the task, and it works on its own AppState copy.
 */
#include "kx-core/kx-app-lib/routes/system/update.h"

#include <exception>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "kx-core/common/system/update_install.h"
#include "kx-core/kx-app-lib/routes/system/admin.h"
#include "kx-core/kx-app-lib/routes/system/upload_form.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/system/host_payloads_json.h"

namespace kx_app_lib::routes::system {

namespace update = common::system::update;

void detach_on_thread(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    // Nothing may escape a detached thread: it would end the process.
    try {
      task();
    } catch (const std::exception& e) {
      // Failures are logged through a clone of the default logger named "kx_app_lib::server".
      spdlog::default_logger()->clone("kx_app_lib::server")->error("Background task failed: {}", e.what());
    }
  }).detach();
}

void run_update_extraction(state::AppState state) {
  // The outcome is in the status, where the front-end reads it.
  (void)state.extract_application_update();
}

error::Result<error::HttpResponse> update_application_from_source(server::http::Exchange& exchange,
                                                                  const Detach& detach) {
  // The caller is known from the headers; the body is taken in only for one who may update.
  if (auto caller = require_admin(exchange, web::guard::Permission::UpdateApplication); !caller) {
    return std::unexpected(caller.error());
  }
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  auto form = read_upload_form(exchange);
  if (!form) return std::move(form.error());
  const auto staging = update::update_staging(*state->settings());
  // The lambda captures state by reference, so write_upload_chunk may call it only while this
  // handler is running. It clears the update status before recreating the staging folder.
  auto written = update::write_upload_chunk(state->upload_state(), staging.archive(), *form, [&] {
    state->clear_application_update();
    return update::clear_and_create_upload_app_path(staging);
  });
  if (!written) return chunk_not_taken(written.error());
  // The state is captured by value, so the task keeps its own AppState object after this handler
  // returns.
  if (written->complete) detach([owned = *state] { run_update_extraction(owned); });
  // The last chunk is answered right after the extraction is handed off, with the same payload and
  // message as the others.
  return web::request::render::json(200, web::response::success(web::system::ChunkUploadResponsePayload::from(*form),
                                                                std::string("application source upload in progress")));
}

}  // namespace kx_app_lib::routes::system
