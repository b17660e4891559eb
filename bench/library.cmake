# library_bench: the patch library at a musician's size (5,000 patches in 50
# groups): start-up read, the three patch menus, the patch manager, Save As,
# Rename, Delete, Save and another instance's catch-up, in milliseconds.
# Build and run: cmake --build build --target library_bench && build/bin/library_bench
if(TARGET sorvelin_vst_instrument AND TARGET panel_artwork)
  add_executable(library_bench ${CMAKE_CURRENT_LIST_DIR}/library_bench.cpp)
  target_include_directories(library_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(library_bench PRIVATE sorvelin_vst_instrument)
  target_compile_definitions(library_bench PRIVATE SORVELIN_PANEL_RESOURCES="${SORVELIN_PANEL_RESOURCES}"
                                                   SORVELIN_RESET_PATCH="${PROJECT_SOURCE_DIR}/data/qreset.qyx")
  add_dependencies(library_bench panel_artwork)
  sorvelin_engine_without_lto(library_bench)
endif()
