# Draws the artwork into OUT and compares every file byte for byte with REFERENCE.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${GENERATOR}" "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${status}")
endif()
foreach(name background.bmp knob.png switch.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${name}" "${REFERENCE}/${name}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} drawn now differs from resources/${name}; run "
                        "halvo-gen-artwork resources/ and review the images")
  endif()
endforeach()
message(STATUS "artwork matches: background.bmp knob.png switch.png")
