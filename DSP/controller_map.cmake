# MIDI controller map and its ".mmap" text file.
list(APPEND SORVELIN_DSP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller_map.cpp)
