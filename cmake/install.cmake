# cmake --install BUILD: the three plug-ins, each with its resources folder
# beside it (the panel images; a plug-in file alone shows no panel), into the
# user's VST folder ~/.vst unless --prefix DIR or CMAKE_INSTALL_PREFIX names
# another. The Audio Unit, which VST hosts cannot load, goes into
# Components/ there with the AudioToolbox library it shares with its hosts.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.vst" CACHE PATH "Where cmake --install puts the plug-ins" FORCE)
endif()

foreach(plugin SorvelinMk7 SorvelinMk7Efx)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION .)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/${plugin}.resources DESTINATION .)
  endif()
endforeach()

if(TARGET SorvelinMk7AU)
  set_target_properties(SorvelinMk7AU SorvelinAudioToolbox PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS SorvelinMk7AU SorvelinAudioToolbox LIBRARY DESTINATION Components)
  # The view library is installed as a target (its run path set for its
  # place), its images and the component's property list as files.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/SorvelinMk7AU.resources DESTINATION Components
          PATTERN "*.so" EXCLUDE)
  if(TARGET Sorvelin_CocoaUIView)
    set_target_properties(Sorvelin_CocoaUIView PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
    install(TARGETS Sorvelin_CocoaUIView
            LIBRARY DESTINATION Components/SorvelinMk7AU.resources/Sorvelin_CocoaUIView.bundle)
  endif()
endif()
