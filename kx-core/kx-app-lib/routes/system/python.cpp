/*
 * Administrator routes for the recipes' Python packages. The list route runs the package query
 * through the host runner and turns the result into a JSON payload. The upload route takes one
 * chunk of a multipart form per request and writes it into the shared upload state with
 * write_python_package_chunk. Once the writer reports the upload complete, it runs the wheel
 * installer on the file name. The name is checked with python_package_path before any chunk is
 * written, and each chunk answer carries a ChunkUploadResponsePayload built from the form.
 */
#include "kx-core/kx-app-lib/routes/system/python.h"

#include <string>

#include "kx-core/common/system/python_packages.h"
#include "kx-core/kx-app-lib/routes/system/admin.h"
#include "kx-core/kx-app-lib/routes/system/upload_form.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/system/host_payloads_json.h"

namespace kx_app_lib::routes::system {

namespace python = common::system::python;
namespace render = web::request::render;
using web::system::ChunkUploadResponsePayload;

error::Result<error::HttpResponse> get_installed_python_packages(server::http::Exchange& exchange) {
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  auto packages = python::get_installed_python_packages(*state->settings(), *state->host().runner);
  if (!packages) return std::unexpected(packages.error());
  // The payload is turned into a JSON value before it goes into the success envelope.
  auto data = kx_json::to_value(web::system::GetPythonPackagesResponsePayload::from(*packages));
  return render::json(200, web::response::success(std::move(data),
                                                  std::string("successfully fetched installed Python packages")));
}

error::Result<error::HttpResponse> upload_python_package(server::http::Exchange& exchange) {
  // The caller is known from the headers; the body is taken in only for one who may install.
  if (auto caller = require_admin(exchange, web::guard::Permission::ModifyLibraries); !caller) {
    return std::unexpected(caller.error());
  }
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  auto form = read_upload_form(exchange);
  if (!form) return std::move(form.error());
  const auto settings = state->settings();
  // The name becomes a path under temp/.python: anything but one plain wheel name is bad input.
  if (!python::python_package_path(*settings, form->file_name)) {
    return std::unexpected(error::ResponseCode::InvalidRequestContent);
  }
  // A refused chunk becomes a 200 refusal through chunk_not_taken, while a failure of the hub's
  // own files is returned as the route's error.
  auto written = python::write_python_package_chunk(*settings, state->upload_state(), *form);
  if (!written) return chunk_not_taken(written.error());
  const auto data = ChunkUploadResponsePayload::from(*form);
  // Every chunk before the last is answered with the same progress message.
  if (!written->complete) {
    return render::json(200, web::response::success(data, std::string("python package source upload in progress")));
  }
  // An install failure is returned as an error even though every chunk was taken.
  auto installed = python::install_python_package_from_whl(*settings, *state->host().runner, form->file_name);
  if (!installed) return std::unexpected(installed.error());
  return render::json(200, web::response::success(data, "successfully installed " + form->file_name));
}

}  // namespace kx_app_lib::routes::system
