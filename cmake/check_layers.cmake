# The rooms of src/ and the rooms each may include from, as a build step.
#
#   cmake -DSRC=<folder> -P check_layers.cmake
#
# fails, naming the file, the line and the room, when a file of src/<room>/ includes a
# header of a room it may not use. The links point one way:
#   driver -> report, engine, input, platform -> index -> rules
# so a room lower on that line never includes one higher up or one beside it. Nothing in
# src/ includes the test support (tests/support/).
cmake_minimum_required(VERSION 3.20)

if(NOT SRC)
  message(FATAL_ERROR "check_layers.cmake: set SRC to the source folder")
endif()

set(allowed_rules "")
set(allowed_index rules)
set(allowed_input index rules)
set(allowed_engine index rules)
set(allowed_report index rules)
set(allowed_platform index rules)
set(allowed_driver report engine input platform index rules)
set(rooms rules index input engine report platform driver)

set(faults "")
file(GLOB entries RELATIVE ${SRC} ${SRC}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SRC}/${entry} AND NOT entry IN_LIST rooms)
    string(APPEND faults "  ${entry}/: not a room of the layout (${rooms})\n")
  endif()
endforeach()
foreach(room IN LISTS rooms)
  file(GLOB files ${SRC}/${room}/*.h ${SRC}/${room}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      file(RELATIVE_PATH shown ${SRC} ${file})
      if(header MATCHES "^([A-Za-z_]+)/")
        set(used ${CMAKE_MATCH_1})
        if(NOT used STREQUAL room AND NOT used IN_LIST allowed_${room})
          set(may "${allowed_${room}}")
          if(NOT may)
            set(may "no other room")
          endif()
          string(REPLACE ";" ", " may "${may}")
          string(APPEND faults "  ${shown}: includes \"${header}\"; ${room}/ may use ${may}\n")
        endif()
      else()
        string(APPEND faults "  ${shown}: includes \"${header}\", not a header of a room\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "the layering of ${SRC} is broken:\n${faults}")
endif()
