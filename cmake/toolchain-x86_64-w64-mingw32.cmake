# Cross build for 64-bit Windows (x86-64) with Debian's mingw-w64; ctest runs the programs
# under wine64 in a private prefix inside the build folder.
set(HALVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(HALVO_WINE_ARCH win64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
