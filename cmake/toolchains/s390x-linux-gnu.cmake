# Big-endian: IBM Z Linux (g++-s390x-linux-gnu), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BMPLINE_TRIPLE s390x-linux-gnu)
set(BMPLINE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
