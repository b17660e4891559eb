# cmake --install BUILD: the two VST plug-ins, each with its resources folder
# beside it (the panel images; a plug-in file alone shows no panel), into the
# user's VST folder ~/.vst unless --prefix DIR or CMAKE_INSTALL_PREFIX names
# another. The Audio Unit, which VST hosts cannot load, goes into
# Components/ there (both its builds) with the AudioToolbox library it shares
# with its hosts.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.vst" CACHE PATH "Where cmake --install puts the plug-ins" FORCE)
endif()

foreach(plugin SorvelinMk7 SorvelinMk7Efx)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION .)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/${plugin}.resources DESTINATION .)
  endif()
endforeach()

# Both builds of the Audio Unit go there side by side, each with its own
# resources folder holding its property list and the view bundle.
foreach(component ${SORVELIN_AU_COMPONENTS})
  if(NOT TARGET ${component})
    continue()
  endif()
  set_target_properties(${component} SorvelinAudioToolbox PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${component} LIBRARY DESTINATION Components)
  # The view library is installed as a target (its run path set for its
  # place), its images and the component's property list as files.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/${component}.resources DESTINATION Components
          PATTERN "*.so" EXCLUDE)
  if(TARGET Sorvelin_CocoaUIView)
    set_target_properties(Sorvelin_CocoaUIView PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
    install(TARGETS Sorvelin_CocoaUIView
            LIBRARY DESTINATION Components/${component}.resources/Sorvelin_CocoaUIView.bundle)
  endif()
endforeach()
if(TARGET SorvelinMk7AU)
  install(TARGETS SorvelinAudioToolbox LIBRARY DESTINATION Components)
endif()
