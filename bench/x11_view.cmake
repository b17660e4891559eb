# x11_view_bench: what the X11 native view costs per host idle call, on the
# toolkit's demonstration panel under a private Xvfb: a full redraw put on
# screen, and an idle step with the meters moving (the headless view's
# figures beside them show what the window system adds).
# Build and run: cmake --build build --target x11_view_bench && build/bin/x11_view_bench
# (the toolkit's demonstration panel is defined later, in tests/CMakeLists.txt,
# with or without the tests)
find_package(X11)
if(TARGET sorvelin_cocoa_x11 AND X11_FOUND)
  add_executable(x11_view_bench ${CMAKE_CURRENT_LIST_DIR}/x11_view_bench.cpp)
  target_include_directories(x11_view_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(x11_view_bench PRIVATE sorvelin_toolkit_test_support sorvelin_cocoa_x11 X11::X11)
endif()
