# The installed package, used as a host project would: find_package(bmpline)
# and pkg-config each build a small C program that reads the sample file.
# A host links bmpline.dll through its import library, which -static (this
# build's way to carry the C++ runtime in its own programs) would pass over.
separate_arguments(BMPLINE_HOST_LINK_FLAGS NATIVE_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
if(WIN32)
    list(REMOVE_ITEM BMPLINE_HOST_LINK_FLAGS -static)
endif()
list(JOIN BMPLINE_HOST_LINK_FLAGS " " BMPLINE_HOST_LINK_FLAGS)
add_test(NAME installed_package
    COMMAND ${CMAKE_COMMAND}
        -DBUILD=${PROJECT_BINARY_DIR}
        -DWORK=${PROJECT_BINARY_DIR}/package-test
        -DSOURCE=${PROJECT_SOURCE_DIR}
        -DC_COMPILER=${CMAKE_C_COMPILER}
        -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
        -DEXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
        "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        "-DC_FLAGS=${CMAKE_C_FLAGS}"
        "-DLINK_FLAGS=${BMPLINE_HOST_LINK_FLAGS}"
        -P ${CMAKE_CURRENT_SOURCE_DIR}/package/check.cmake)
