#pragma once
// The ten tables of the application database, in the order they are created (by name).

#include <array>

#include "kx-core/kx-entity/app_settings.h"
#include "kx-core/kx-entity/column.h"
#include "kx-core/kx-entity/layout.h"
#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/pid.h"
#include "kx-core/kx-entity/recipe.h"
#include "kx-core/kx-entity/recordable.h"
#include "kx-core/kx-entity/setup.h"
#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-entity/user_permissions.h"
#include "kx-core/kx-entity/user_settings.h"

namespace kx_entity {

inline constexpr std::array<const TableDef*, 10> kTables{
    &app_settings::Entity, &layout::Entity, &log_event::Entity, &pid::Entity,  &recipe::Entity,
    &recordable::Entity,   &setup::Entity,  &user::Entity,      &user_permissions::Entity, &user_settings::Entity,
};

}  // namespace kx_entity
