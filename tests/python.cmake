# The Python package (python/): its pytest cases, an install into a fresh venv
# that runs the README's example, and the package as `cmake --install` lays it
# out. They need a Python with Pillow and pytest: BMPLINE_PYTHON, or else the
# first of /usr/bin/python3 and python3 on PATH that has both (Debian's Pillow
# belongs to /usr/bin/python3; a pyenv or venv python3 earlier on PATH lacks it).
# Without one they skip, saying why (under CI they fail). The pytest cases run a
# second time on a current Pillow, built against that Python into
# BMPLINE_CURRENT_PILLOW (../shared/peers/build-pillow.sh <build>/current-pillow
# makes the default one); without it that case skips (under CI it fails).

# The package loads the library into this machine's Python: not a library
# built for another system or processor.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "python: a cross build's library cannot load here; no Python cases")
    return()
endif()
# Nor one built with ThreadSanitizer, whose runtime a running interpreter
# cannot load (it needs static TLS the interpreter has used up).
if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    message(STATUS "python: ThreadSanitizer cannot load into Python; no Python cases")
    return()
endif()
set(BMPLINE_PYTHON "$ENV{BMPLINE_PYTHON}" CACHE FILEPATH
    "Python with Pillow and pytest for the Python package's tests")
if(BMPLINE_PYTHON)
    set(candidates ${BMPLINE_PYTHON})
else()
    find_program(BMPLINE_PYTHON_ON_PATH NAMES python3)
    set(candidates /usr/bin/python3 ${BMPLINE_PYTHON_ON_PATH})
endif()
set(python "")
foreach(candidate ${candidates})
    if(NOT python AND EXISTS "${candidate}")
        execute_process(COMMAND "${candidate}" -c "import PIL, pytest"
            RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
        if(missing EQUAL 0)
            set(python "${candidate}")
        endif()
    endif()
endforeach()

if(DEFINED ENV{BMPLINE_CURRENT_PILLOW})
    set(current_pillow "$ENV{BMPLINE_CURRENT_PILLOW}")
else()
    set(current_pillow "${PROJECT_BINARY_DIR}/current-pillow/lib")
endif()
set(BMPLINE_CURRENT_PILLOW "${current_pillow}" CACHE PATH
    "Folder holding a current Pillow's PIL, for a second run of the Python package's tests")

set(cases python_package python_package_current_pillow python_venv_install
    python_cmake_install)
if(NOT python)
    set(reason "no Python with Pillow and pytest among: ${candidates} (set BMPLINE_PYTHON)")
    message(STATUS "python: ${reason}; the Python package's tests skip")
    foreach(case ${cases})
        if(DEFINED ENV{CI})
            add_test(NAME ${case} COMMAND ${CMAKE_COMMAND} -E false)
        else()
            add_test(NAME ${case} COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: ${reason}")
            set_tests_properties(${case} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
        endif()
    endforeach()
    return()
endif()

set(environment PYTHONDONTWRITEBYTECODE=1 "BMPLINE_LIBRARY=$<TARGET_FILE:bmpline>"
    "BMPLINE_CORPUS_DIR=${BMPLINE_CORPUS_DIR}")
# A sanitizer build's library needs its runtime loaded before the interpreter.
if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
        OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${asan}:${ubsan}" ASAN_OPTIONS=detect_leaks=0)
endif()

set(pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)
add_test(NAME python_package COMMAND ${python} -m pytest ${pytest})
add_test(NAME python_package_current_pillow
    COMMAND ${python} ${PROJECT_SOURCE_DIR}/python/tests/with_pillow.py ${BMPLINE_CURRENT_PILLOW}
            ${pytest})
set(check ${PROJECT_SOURCE_DIR}/python/tests/check_install.py)
add_test(NAME python_venv_install
    COMMAND ${python} ${check} venv --source ${PROJECT_SOURCE_DIR}
            --work ${PROJECT_BINARY_DIR}/python-venv-test)
add_test(NAME python_cmake_install
    COMMAND ${python} ${check} cmake-install --source ${PROJECT_SOURCE_DIR}
            --build ${PROJECT_BINARY_DIR} --work ${PROJECT_BINARY_DIR}/python-install-test
            --python-dir ${BMPLINE_PYTHON_PREFIX_DIR} --library-dir ${CMAKE_INSTALL_LIBDIR}
            --cmake ${CMAKE_COMMAND})
set_tests_properties(${cases} PROPERTIES
    ENVIRONMENT "${environment};PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
    SKIP_RETURN_CODE 77 TIMEOUT 600)
