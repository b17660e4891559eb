# Sources of the patch library, shared with the fuzz build (fuzz/).
set(SORVELIN_PATCH_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/category.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patch_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dump_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp)
