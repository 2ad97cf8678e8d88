# What a desktop session reads, made for the tests from the staged install: a
# gdk-pixbuf loaders cache for the given modules, and the MIME database with
# the staged types (gdk-pixbuf picks a loader by the type the data sniff as).
# cmake -DQUERY_LOADERS=... -DLOADERS=a.so;b.so -DCACHE=out -DUPDATE_MIME=...
#       -DMIME_DIR=<stage>/share/mime [-DPRELOAD=...] -P desktop_caches.cmake
set(environment "")
if(PRELOAD)
    # The query program is not built with the sanitizers our module needs.
    set(environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
list(FILTER LOADERS EXCLUDE REGEX "^$")
get_filename_component(directory ${CACHE} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${QUERY_LOADERS} ${LOADERS}
    OUTPUT_FILE ${CACHE} ERROR_VARIABLE problems RESULT_VARIABLE status)
file(READ ${CACHE} cache)
if(NOT status EQUAL 0 OR NOT cache MATCHES "\"os2-bitmap\"")
    message(FATAL_ERROR "${QUERY_LOADERS} did not register the loader (status ${status}):\n"
                        "${problems}\n${cache}")
endif()

execute_process(COMMAND ${UPDATE_MIME} ${MIME_DIR} RESULT_VARIABLE status ERROR_VARIABLE problems)
if(NOT status EQUAL 0 OR NOT EXISTS ${MIME_DIR}/mime.cache)
    message(FATAL_ERROR "${UPDATE_MIME} ${MIME_DIR} failed (status ${status}):\n${problems}")
endif()
