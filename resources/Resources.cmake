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

# Windows: the same list becomes a resource script for windres ("ID TYPE FILE" lines; BITMAP is
# the predefined type, whose file header the resource compiler strips), after the DLL's version
# information.
if(HALVO_WINDOWS)
  string(REPLACE "." "," version_commas "${PROJECT_VERSION}.0.0")
  set(resource_script "// Generated from resources/resources.txt; do not edit.
1 VERSIONINFO
FILEVERSION ${version_commas}
PRODUCTVERSION ${version_commas}
FILEOS 0x40004
FILETYPE 2
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"CompanyName\", \"mernok\"
      VALUE \"FileDescription\", \"Halvo voice changer, VST 2.4 effect\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"InternalName\", \"Halvo\"
      VALUE \"OriginalFilename\", \"Halvo.dll\"
      VALUE \"ProductName\", \"Halvo\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END

")
  foreach(line IN LISTS resource_lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 type)
    list(GET fields 1 id)
    list(GET fields 2 name)
    string(APPEND resource_script "${id} ${type} \"${PROJECT_SOURCE_DIR}/resources/${name}\"\n")
  endforeach()
  set(HALVO_WINDOWS_RESOURCE_SCRIPT ${PROJECT_BINARY_DIR}/resources/Halvo.rc)
  file(CONFIGURE OUTPUT ${HALVO_WINDOWS_RESOURCE_SCRIPT} CONTENT "${resource_script}" @ONLY)
  set_source_files_properties(${HALVO_WINDOWS_RESOURCE_SCRIPT} PROPERTIES
    OBJECT_DEPENDS "${resource_files}")
endif()
