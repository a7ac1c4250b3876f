/*
 * Builds the chunk-upload answer from its form and the package-list answer from name and version
 * pairs.
 */
#include "kx-core/kx-app-lib/web/system/host_payloads.h"

namespace kx_app_lib::web::system {

ChunkUploadResponsePayload ChunkUploadResponsePayload::from(const common::system::update::ApplicationUpdateUpload& form) {
  // Nothing checks the numbers: chunk 3 of 2 answers 1.5, chunks 0 a non-finite share (null).
  return {form.chunk, form.chunks, form.size, static_cast<float>(form.chunk) / static_cast<float>(form.chunks)};
}

GetPythonPackagesResponsePayload GetPythonPackagesResponsePayload::from(
    const std::vector<std::pair<std::string, std::string>>& packages) {
  GetPythonPackagesResponsePayload out;
  out.python_packages.reserve(packages.size());
  // Each pair becomes a two-element array, keeping the given order.
  for (const auto& [name, version] : packages) out.python_packages.push_back({name, version});
  return out;
}

}  // namespace kx_app_lib::web::system
