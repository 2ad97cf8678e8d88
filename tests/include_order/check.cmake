# The include order check on small trees: one whose includes all run down the
# order passes; each of the others holds one include against it and must fail,
# naming the file. Run by CTest (tests/include_order.cmake) with SCRIPT
# (cmake/include_graph.cmake) and WORK.
cmake_minimum_required(VERSION 3.25)

set(GOOD
    "api/exports.cpp|bmpread/reader.h"
    "api/exports.cpp|core/record.h"
    "bmpread/reader.h|core/record.h"
    "bmpwrite/lines.cpp|convert/convert.h"
    "convert/convert.h|core/line_layout.h"
    "core/record.h|platform/streams.h"
    "platform/streams.h|api/iff.h"
    "tools/main.cpp|iff.h"
    "tools/main.cpp|host/png/png_io.h"
    "host/bmp/bmp_io.h|format/header.h"
    "core/record.h|format/header.h"
    "host/png/png_io.h|host/image/image.h"
    "host/bmp/bmp_io.h|iff.h"
    "tests/open_test.cpp|bmpread/reader.h"
    "tests/open_test.cpp|memory_host.h"  # found by its name, in tests/support
    "tests/support/memory_host.h|iff.h"
    "fuzz/read_fuzzer.cpp|memory_host.h")
# {case, file, include, what the failure names}
set(BAD
    "upwards|core/record.h|api/handles.h|core is not above api"
    "between peers|bmpwrite/open.cpp|bmpread/reader.h|bmpwrite is not above bmpread"
    "by name|platform/memory.cpp|record.h|platform is not above core"
    "public header|api/iff.h|core/record.h|iff.h is not above core"
    "host inside the module|tools/main.cpp|convert/convert.h|tools reaches the module through iff.h and format/ alone"
    "format on the module|format/header.h|core/record.h|format is not above core"
    "host layers|host/image/image.h|host/bmp/bmp_io.h|host/image is not above host/bmp"
    "host beside host|host/bmp/fit.h|host/png/png_io.h|host/bmp is not above host/png"
    "unplaced folder|extra/thing.cpp|core/record.h|extra or core has no place in the order")

function(make_tree root extra_file extra_include)
    file(REMOVE_RECURSE "${root}")
    foreach(pair IN LISTS GOOD ITEMS "${extra_file}|${extra_include}")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 file)
        list(GET pair 1 include)
        if(file STREQUAL "")
            continue()
        endif()
        file(APPEND "${root}/${file}" "#include \"${include}\"\n")
    endforeach()
    # Every included file exists, so each include is followed.
    foreach(header api/handles.h api/iff.h bmpread/reader.h convert/convert.h core/line_layout.h
                   core/record.h platform/streams.h tests/support/memory_host.h
                   host/image/image.h host/bmp/bmp_io.h host/png/png_io.h format/header.h)
        file(APPEND "${root}/${header}" "")
    endforeach()
endfunction()

function(run_check root result output)
    execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} -P "${SCRIPT}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} ${rc} PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

make_tree("${WORK}/good" "" "")
run_check("${WORK}/good" rc out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a tree in order failed the check:\n${out}")
endif()
if(NOT out MATCHES "  api -> bmpread 1, core 1\n" OR NOT out MATCHES "  tests -> bmpread 1, iff.h 1\n")
    message(FATAL_ERROR "the graph misses arrows of the tree:\n${out}")
endif()

foreach(case IN LISTS BAD)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 what)
    list(GET case 1 file)
    list(GET case 2 include)
    list(GET case 3 reason)
    make_tree("${WORK}/bad" "${file}" "${include}")
    run_check("${WORK}/bad" rc out)
    if(rc EQUAL 0)
        message(FATAL_ERROR "${what}: ${file} including \"${include}\" passed the check")
    endif()
    if(NOT out MATCHES "${file} includes \"${include}\": ${reason}")
        message(FATAL_ERROR "${what}: the failure does not say \"${reason}\":\n${out}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
