# Cross build for 32-bit Windows (x86) with Debian's mingw-w64; ctest runs the programs under
# wine in a private prefix inside the build folder.
set(HALVO_MINGW_TRIPLE i686-w64-mingw32)
set(HALVO_WINE_ARCH win32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The 32-bit msvcrt heap aligns to 8 bytes only, while the compiler takes 16 for granted: objects
# with 16-byte aligned members (SSE buffers) must come from the aligned operator new.
set(CMAKE_CXX_FLAGS_INIT "-faligned-new=8")
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
