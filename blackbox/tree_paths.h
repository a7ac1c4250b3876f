#pragma once
// Where this build tree's files are, for the tests and benchmarks that start the hub or read the
// sources. The build names each file relative to the executable's own folder (KX_*_RELATIVE, see
// kx_tree_paths in cmake/KxTargets.cmake): the same text in every clone of the tree, so the
// compiler cache serves a fresh clone what another one compiled. The paths are resolved once,
// before main, so a forked child can use them without allocating.

#include <filesystem>
#include <string>

namespace tree_paths {

inline std::string resolve(const char* relative_to_executable) {
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (folder / relative_to_executable).lexically_normal().string();
}

#ifdef KX_APP_RELATIVE
inline const std::string app_executable = resolve(KX_APP_RELATIVE);
#endif
#ifdef KX_FAKE_APP_RELATIVE
inline const std::string fake_app_executable = resolve(KX_FAKE_APP_RELATIVE);
#endif
#ifdef KX_SOURCE_DIR_RELATIVE
inline const std::string source_dir = resolve(KX_SOURCE_DIR_RELATIVE);
#endif

}  // namespace tree_paths

#ifdef KX_APP_RELATIVE
#define KX_APP_EXECUTABLE (::tree_paths::app_executable.c_str())
#endif
#ifdef KX_FAKE_APP_RELATIVE
#define KX_FAKE_APP_EXECUTABLE (::tree_paths::fake_app_executable.c_str())
#endif
#ifdef KX_SOURCE_DIR_RELATIVE
#define KX_SOURCE_DIR (::tree_paths::source_dir.c_str())
#endif
