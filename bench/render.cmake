# render_bench: our plug-in against amsynth's VST on 60 s of nine-voice chords
# at 48 kHz through sorvelin-render, plus the audio-thread allocation count
# (--line, --voices: a lead line and a voice-count sweep on "Duo Lead").
# Build and run: cmake --build build --target render_bench && build/bin/render_bench
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(render_bench PRIVATE Threads::Threads sorvelin_audio_guard sorvelin_smf_writer sorvelin_render sorvelin_vsthost sorvelin_dsp ${CMAKE_DL_LIBS})
target_compile_definitions(render_bench PRIVATE
  SORVELIN_PLUGIN_PATH="$<TARGET_FILE:SorvelinMk7>"
  SORVELIN_RENDER_PATH="$<TARGET_FILE:sorvelin-render>"
  SORVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(render_bench SorvelinMk7 sorvelin-render)
# It times the plug-in in another process: its own engine code need not be optimised across files.
sorvelin_engine_without_lto(render_bench)
