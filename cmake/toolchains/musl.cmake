# x86-64 Linux on musl (Debian musl-tools) instead of glibc. Debian has no C++
# library for musl, and the module needs only the header parts of one: C++ is
# compiled with libstdc++'s headers over musl's C headers and linked without
# its runtime. GoogleTest needs that runtime, so this build tests through the
# C host check (BMPLINE_CXX_RUNTIME off).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE BMPLINE_GCC_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE BMPLINE_GCC_INCLUDE
    OUTPUT_STRIP_TRAILING_WHITESPACE)
set(BMPLINE_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/c++/${BMPLINE_GCC_VERSION} \
-isystem /usr/include/x86_64-linux-gnu/c++/${BMPLINE_GCC_VERSION} \
-isystem ${BMPLINE_GCC_INCLUDE} -isystem /usr/include/x86_64-linux-musl \
-include ${CMAKE_CURRENT_LIST_DIR}/musl_prelude.h")
# musl-gcc links the C programs; the library, linked by g++, is given musl's
# start files and libc in their place, and drops the unused libstdc++.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-specs=${BMPLINE_MUSL_SPECS} -Wl,--as-needed")
