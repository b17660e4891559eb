# manyinst_bench: what an instance of the instrument costs while it waits, in
# a session of many: CPU per render call of an instance fallen silent, one
# never played and one holding a chord, how long a released note's tail takes
# to reach exact digital silence, and start-up time and memory per instance.
add_executable(manyinst_bench ${CMAKE_CURRENT_LIST_DIR}/manyinst_bench.cpp)
target_include_directories(manyinst_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(manyinst_bench PRIVATE sorvelin_vsthost ${CMAKE_DL_LIBS})
target_compile_definitions(manyinst_bench PRIVATE SORVELIN_PLUGIN_PATH="$<TARGET_FILE:SorvelinMk7>")
add_dependencies(manyinst_bench SorvelinMk7)
