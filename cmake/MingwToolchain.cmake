# Shared part of the mingw-w64 toolchain files: HALVO_MINGW_TRIPLE and HALVO_WINE_ARCH are set
# by the file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model gives the C++ runtime std::thread and std::mutex; winpthread is
# linked statically like the rest of the runtime.
foreach(tool C:gcc CXX:g++)
  string(REPLACE ":" ";" pair ${tool})
  list(GET pair 0 lang)
  list(GET pair 1 name)
  find_program(CMAKE_${lang}_COMPILER NAMES ${HALVO_MINGW_TRIPLE}-${name}-posix
    ${HALVO_MINGW_TRIPLE}-${name} REQUIRED)
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${HALVO_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library carries its C and C++ runtimes, so that it needs no DLL beyond
# Windows' own, on Windows as under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Libraries are marked for the GUI subsystem, as DLLs that hosts load usually are.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--subsystem,windows")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--subsystem,windows")

set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HALVO_WINE_ARCH} ${CMAKE_BINARY_DIR}/wineprefix)
