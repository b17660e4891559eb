# engine_bench: nine voices of the default patch with reverb, 60 s at 48 kHz;
# prints the real-time factor, ns per voice-sample and render-loop allocations
# (--voices: a sweep of voice counts; --two-instances: two engines in one thread).
add_executable(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE sorvelin_dsp)
