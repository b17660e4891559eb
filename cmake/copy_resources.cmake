# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P copy_resources.cmake
# Copies a plug-in's resource files (panel images, nibs) into its resources
# folder when there are any; a missing source folder leaves it empty.
if(IS_DIRECTORY "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
endif()
