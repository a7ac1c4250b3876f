// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/common/fs/file_info_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(common::fs::FileInfo);
KX_JSON_COMPILE_HERE(common::fs::DirectoryInfo);
