# Included by the top-level build: embeds the resources listed in resources.txt into the plug-in module.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/resources.txt resource_lines REGEX "^[A-Za-z]")
set(resource_files "")
foreach(line IN LISTS resource_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 2 name)
  list(APPEND resource_files ${PROJECT_SOURCE_DIR}/resources/${name})
endforeach()
set(HALVO_RESOURCE_SOURCE ${PROJECT_BINARY_DIR}/resources/EmbeddedResources.cpp)
add_custom_command(OUTPUT ${HALVO_RESOURCE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DLIST=${PROJECT_SOURCE_DIR}/resources/resources.txt
          -DOUT=${HALVO_RESOURCE_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/resources.txt ${resource_files}
          ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
  COMMENT "Embedding the plug-in's resources")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/resources.txt)
