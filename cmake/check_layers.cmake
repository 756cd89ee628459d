# The rooms of src/ and the rooms each may include from, as a build step.
#
#   cmake -DSRC=<folder> -P check_layers.cmake
#
# fails, naming the file and the room, when a file of src/<room>/ includes a header of a
# room it may not use, and when a room may use one that none of its files includes (the
# allowed edges are the ones the code uses, no more; narrow the list when the last include
# goes). The rooms stand on four floors and every edge points down:
#
#   driver                      report, engine, input, platform, index, rules
#   report    engine            index, rules
#   index     input  platform   rules
#   rules                       nothing
#
# so a room never includes one above it or one beside it. Nothing in src/ includes the
# test support (tests/support/). A tree without a room's folder (the small trees of the
# tests) checks only the rooms it has.
cmake_minimum_required(VERSION 3.20)

if(NOT SRC)
  message(FATAL_ERROR "check_layers.cmake: set SRC to the source folder")
endif()

set(allowed_rules "")
set(allowed_index rules)
set(allowed_input rules)
set(allowed_engine index rules)
set(allowed_report index rules)
set(allowed_platform rules)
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
  set(uses "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      file(RELATIVE_PATH shown ${SRC} ${file})
      if(header MATCHES "^([A-Za-z_]+)/")
        set(used ${CMAKE_MATCH_1})
        list(APPEND uses ${used})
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
  if(files)
    foreach(may IN LISTS allowed_${room})
      if(NOT may IN_LIST uses)
        string(APPEND faults "  ${room}/: may use ${may}/, but none of its files includes it; "
                             "take ${may} from allowed_${room}\n")
      endif()
    endforeach()
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "the layering of ${SRC} is broken:\n${faults}")
endif()
