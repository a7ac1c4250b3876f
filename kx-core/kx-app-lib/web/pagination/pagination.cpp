#include "kx-core/kx-app-lib/web/pagination/pagination.h"

namespace kx_app_lib::web::pagination {

std::int32_t total_pages_for(std::int32_t total_records, std::uint64_t per_page) {
  if (total_records <= 0 || per_page == 0) return 0;
  const auto records = static_cast<std::uint64_t>(total_records);
  // records ≤ 2^31 − 1, so neither the sum nor the quotient can overflow.
  return static_cast<std::int32_t>(records / per_page + (records % per_page != 0 ? 1 : 0));
}

}  // namespace kx_app_lib::web::pagination
