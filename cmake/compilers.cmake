# Flags for the compiler and linker at hand: GCC and Clang, MSVC, or plain
# defaults for any other. Warnings become errors through the presets'
# CMAKE_COMPILE_WARNING_AS_ERROR (-Werror, /WX).
include(CheckLinkerFlag)

if(MSVC)
    set(BMPLINE_MODULE_WARNINGS /W4 /permissive-)
    set(BMPLINE_LOOSE_WARNINGS /W3)
    set(BMPLINE_C_WARNINGS /W4)
    # The module reports through result codes: no exceptions, no RTTI.
    set(BMPLINE_MODULE_LANGUAGE /EHs-c- /GR- /D_HAS_EXCEPTIONS=0)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(BMPLINE_MODULE_WARNINGS
        -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
        -Wcast-qual -Wimplicit-fallthrough -Wundef)
    set(BMPLINE_LOOSE_WARNINGS -Wall -Wextra)
    set(BMPLINE_C_WARNINGS -Wall -Wextra -Wpedantic)
    set(BMPLINE_MODULE_LANGUAGE -fno-exceptions -fno-rtti)
else()
    set(BMPLINE_MODULE_WARNINGS "")
    set(BMPLINE_LOOSE_WARNINGS "")
    set(BMPLINE_C_WARNINGS "")
    set(BMPLINE_MODULE_LANGUAGE "")
endif()

# The shared library shows the seven exports and nothing else: by name through
# a .def file on Windows; elsewhere hidden visibility does it, and a version
# script makes it sure where the linker takes one (GNU ld, gold, lld; not
# Apple's ld).
function(bmpline_limit_exports target)
    if(WIN32)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/api/exports.def)
        return()
    endif()
    set(script ${PROJECT_SOURCE_DIR}/api/exports.map)
    check_linker_flag(CXX "LINKER:--version-script=${script}" BMPLINE_LINKER_VERSION_SCRIPT)
    if(BMPLINE_LINKER_VERSION_SCRIPT)
        target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
    bmpline_resolve_when_linked(${target})
endfunction()

# A shared library or module has every symbol resolved when it is linked, where
# the linker can be told so (not Apple's ld; a DLL always is), except in a clang
# sanitizer build, whose runtime the host program brings.
function(bmpline_resolve_when_linked target)
    check_linker_flag(CXX "LINKER:--no-undefined" BMPLINE_LINKER_NO_UNDEFINED)
    if(BMPLINE_LINKER_NO_UNDEFINED AND
       NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "sanitize"))
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()
