# spike_bench: the worst render call against the median at a small block size,
# per event (program change, cord, voice count, resume, tuning dump, ...),
# through the VST and Audio Unit builds.
# Build and run: ninja -C build spike_bench && build/bin/spike_bench [--block 128]
add_executable(spike_bench ${CMAKE_CURRENT_LIST_DIR}/spike_bench.cpp)
target_include_directories(spike_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(spike_bench PRIVATE sorvelin_vsthost sorvelin_auhost sorvelin_instrument ${CMAKE_DL_LIBS})
target_compile_definitions(spike_bench PRIVATE
  SORVELIN_PLUGIN_PATH="$<TARGET_FILE:SorvelinMk7>"
  SORVELIN_AU_PATH="$<TARGET_FILE:SorvelinMk7AU>")
add_dependencies(spike_bench SorvelinMk7 SorvelinMk7AU)
sorvelin_engine_without_lto(spike_bench)
