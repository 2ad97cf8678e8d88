# Includes between folders run one way (the graph: cmake -P cmake/include_graph.cmake),
# and the check finds an include that does not.
add_test(NAME include_order
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/include_graph.cmake)
add_test(NAME include_order_check
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${PROJECT_SOURCE_DIR}/cmake/include_graph.cmake
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/include-order
            -P ${CMAKE_CURRENT_SOURCE_DIR}/include_order/check.cmake)
