# run(COMMAND...): runs it, stops the script with its output when it fails, and
# leaves what it printed in `output`.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${out}${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()
