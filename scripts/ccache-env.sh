# Sourced by the build scripts with the clone's root: settings of the compiler cache shared by every
# clone on this machine. Paths under the root are hashed relative to it (base_dir) and the current
# folder is left out of the hash (hash_dir), so a second clone in another folder gets hits; the
# builds write debug information with paths relative to the build folder, so a cached object names
# no other clone. Precompiled headers need the sloppiness below to be cached at all.
kx_root="${1:?clone root}"
export CCACHE_BASEDIR="$kx_root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Two sanitizer builds of the whole tree, with room to spare.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
