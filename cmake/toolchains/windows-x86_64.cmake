# Windows x86-64 with Debian's mingw-w64 (g++-mingw-w64-x86-64); programs run
# under Wine (wine64) in a prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BMPLINE_TRIPLE x86_64-w64-mingw32)
# The posix thread model gives the C++ library std::thread and friends.
set(CMAKE_C_COMPILER ${BMPLINE_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BMPLINE_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BMPLINE_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BMPLINE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime libraries linked in, so the DLL and programs need only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh
    ${CMAKE_BINARY_DIR}/wine)
