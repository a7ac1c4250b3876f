// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/common/system/recipe_file_data_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(common::system::settings::recipe::FileInfo);
KX_JSON_COMPILE_HERE(common::system::settings::recipe::RecipeFileData);
KX_JSON_COMPILE_HERE(common::system::settings::recipe::UpdatedRecipeFileData);
