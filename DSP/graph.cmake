# Voice graph, default patch, patch cords and the control modules.
list(APPEND SORVELIN_DSP_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/synth_graph.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/voice_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/frame_flag_rows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/module_types.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/default_patch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hookup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/simple_modules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/keyboard.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/envelope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/internal_clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sample_hold.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lag_processor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ring_modulator.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/electronic_switch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vca.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/envelope_follower.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pan_control.cpp
)
# Recorded walks compiled to operations, run per voice or as lanes.
list(APPEND SORVELIN_DSP_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/walk_path.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/compile_walk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/run_walk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/walk_lanes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lane_kernels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filter_lanes.cpp
)
