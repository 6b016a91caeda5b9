# Warnings every target of this project compiles with; CI turns them into errors (-DNAS_WERROR=ON).
# The root CMakeLists.txt links every target to nas_warnings through link_libraries(), so no folder
# has to name it. An INTERFACE target that is linked PRIVATE never reaches a consumer's compile flags.
option(NAS_WERROR "Treat compiler warnings as errors" OFF)

add_library(nas_warnings INTERFACE)
target_compile_options(nas_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough -Wcast-qual -Wformat=2
  # Lossy conversions (double to float, int to short), but not signed/unsigned: int indexes are fine here.
  -Wconversion -Wno-sign-conversion
  $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond -Wduplicated-branches -Wlogical-op>
  $<$<BOOL:${NAS_WERROR}>:-Werror>)
