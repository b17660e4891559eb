# block_bench: a song through a VST plug-in at a fixed or changing block size,
# with a hash of the output (to compare block splits bit for bit) and the
# plug-in's process and event calls named for callgrind's --toggle-collect.
add_executable(block_bench ${CMAKE_CURRENT_LIST_DIR}/block_bench.cpp)
target_include_directories(block_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(block_bench PRIVATE sorvelin_vsthost ${CMAKE_DL_LIBS})
target_compile_definitions(block_bench PRIVATE SORVELIN_PLUGIN_PATH="$<TARGET_FILE:SorvelinMk7>")
add_dependencies(block_bench SorvelinMk7 SorvelinMk7Efx)
