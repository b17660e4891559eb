# panel_bench: the cost of a full redraw of the front panel and of one idle
# step with the meters moving, in milliseconds (headless view).
# Build and run: cmake --build build --target panel_bench && build/bin/panel_bench
if(TARGET sorvelin_vst_instrument AND TARGET panel_artwork)
  add_executable(panel_bench ${CMAKE_CURRENT_LIST_DIR}/panel_bench.cpp)
  target_include_directories(panel_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(panel_bench PRIVATE sorvelin_vst_instrument)
  target_compile_definitions(panel_bench PRIVATE SORVELIN_PANEL_RESOURCES="${SORVELIN_PANEL_RESOURCES}")
  add_dependencies(panel_bench panel_artwork)
  sorvelin_engine_without_lto(panel_bench)  # it times the drawing, not the engine
endif()
