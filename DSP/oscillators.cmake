# Oscillators, filter, noise and reverb.
list(APPEND SORVELIN_DSP_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/phasor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/exp2_lanes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lut_function.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/minblep.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/minblep_dfl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/additive.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vco.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UKT_Mk7_Filter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UKT_NoiseFilter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reverb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reverb_lanes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/smoothed_param.cpp
)
