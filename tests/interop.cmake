# Interoperability with Pillow, ImageMagick and netpbm in both directions (and
# gdk-pixbuf for the 32-bit alpha bitmap), and
# `bmpline convert` read by all three: tests/interop/interop_check.py, one CTest
# case per peer. A missing peer skips its case, or fails it when CI is set.

# The peers and the script run on this machine and load the library into its
# Python: not a library built for another system or processor.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "interop: a cross build's library cannot load here; no interop cases")
    return()
endif()
# Nor one built with ThreadSanitizer, whose runtime a running interpreter
# cannot load (it needs static TLS the interpreter has used up).
if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    message(STATUS "interop: ThreadSanitizer cannot load into Python; no interop cases")
    return()
endif()

# Debian's Pillow belongs to /usr/bin/python3; a python3 earlier on PATH (pyenv,
# a virtualenv) may lack it. Take the first interpreter that imports PIL.
set(BMPLINE_INTEROP_PYTHON "")
find_program(BMPLINE_PATH_PYTHON NAMES python3)
foreach(candidate /usr/bin/python3 ${BMPLINE_PATH_PYTHON})
    if(EXISTS "${candidate}" AND NOT BMPLINE_INTEROP_PYTHON)
        execute_process(COMMAND "${candidate}" -c "import PIL"
            RESULT_VARIABLE pil_missing OUTPUT_QUIET ERROR_QUIET)
        if(pil_missing EQUAL 0)
            set(BMPLINE_INTEROP_PYTHON "${candidate}")
        endif()
    endif()
endforeach()
if(NOT BMPLINE_INTEROP_PYTHON)
    # Runs anyway, so the case reports the missing Pillow (a failure under CI).
    if(EXISTS /usr/bin/python3)
        set(BMPLINE_INTEROP_PYTHON /usr/bin/python3)
    else()
        set(BMPLINE_INTEROP_PYTHON "${BMPLINE_PATH_PYTHON}")
    endif()
    message(STATUS "interop: no Python with Pillow found; the Pillow checks will skip (CI: fail)")
endif()

if(BMPLINE_INTEROP_PYTHON)
    set(BMPLINE_INTEROP_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/interop/interop_check.py)
    set(BMPLINE_INTEROP_ENVIRONMENT "")
    # A sanitizer build's library needs its runtime loaded before the interpreter.
    if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
            OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(BMPLINE_INTEROP_ENVIRONMENT
            "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
    endif()

    foreach(peer pillow imagemagick netpbm gdkpixbuf)
        add_test(NAME interop_${peer}
            COMMAND ${BMPLINE_INTEROP_PYTHON} ${BMPLINE_INTEROP_SCRIPT}
                    --library $<TARGET_FILE:bmpline> --peer ${peer})
        set_tests_properties(interop_${peer} PROPERTIES
            SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${BMPLINE_INTEROP_ENVIRONMENT}")
    endforeach()

    # A machine whose only `convert` is another program: the ImageMagick check
    # must say so and skip, not take it for ImageMagick.
    set(fake_peers ${CMAKE_CURRENT_BINARY_DIR}/not-imagemagick)
    file(WRITE ${fake_peers}/convert "#!/bin/sh\necho 'convert: not ImageMagick'\nexit 1\n")
    file(CHMOD ${fake_peers}/convert PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_test(NAME interop_imagemagick_recognised
        COMMAND ${BMPLINE_INTEROP_PYTHON} ${BMPLINE_INTEROP_SCRIPT}
                --library $<TARGET_FILE:bmpline> --peer imagemagick --search-path ${fake_peers})
    set_tests_properties(interop_imagemagick_recognised PROPERTIES
        PASS_REGULAR_EXPRESSION "${fake_peers}/convert is not ImageMagick"
        ENVIRONMENT "${BMPLINE_INTEROP_ENVIRONMENT}")

    if(TARGET bmpline_tool)
        add_test(NAME interop_tool
            COMMAND ${BMPLINE_INTEROP_PYTHON} ${BMPLINE_INTEROP_SCRIPT}
                    --library $<TARGET_FILE:bmpline> --peer tool
                    --tool $<TARGET_FILE:bmpline_tool>)
        set_tests_properties(interop_tool PROPERTIES
            SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${BMPLINE_INTEROP_ENVIRONMENT}")
    endif()
elseif(DEFINED ENV{CI})
    add_test(NAME interop_python COMMAND ${CMAKE_COMMAND} -E false)
    message(WARNING "interop: no python3; CI must install it (the case interop_python fails)")
else()
    message(STATUS "interop: no python3; the interoperability checks are not registered")
endif()
