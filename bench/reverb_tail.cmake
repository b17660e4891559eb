# reverb_tail_bench: the cost, frame by frame, of a long reverb tail fed
# nothing while it dies away (its looks for silence included).
# Build and run: ninja -C build reverb_tail_bench && build/bin/reverb_tail_bench [seconds]
add_executable(reverb_tail_bench ${CMAKE_CURRENT_LIST_DIR}/reverb_tail_bench.cpp)
target_include_directories(reverb_tail_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(reverb_tail_bench PRIVATE sorvelin_dsp)
