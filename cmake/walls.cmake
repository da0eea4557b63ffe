# Reads walls.txt: for each room the rooms it may use, in WALLS_<room> (a
# room's slashes made underscores), and every room in WALLS_ROOMS.
function(read_walls file)
  file(STRINGS ${file} lines REGEX "^[a-z]")
  set(rooms "")
  foreach(line ${lines})
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(POP_FRONT words room)
    list(APPEND rooms ${room})
    string(REPLACE "/" "_" key ${room})
    set(WALLS_${key} "${words}" PARENT_SCOPE)
  endforeach()
  set(WALLS_ROOMS "${rooms}" PARENT_SCOPE)
endfunction()

# The library a room builds into, for linking: board/store -> board_store.
function(room_target room out)
  if(room STREQUAL "record")
    set(${out} record_layout PARENT_SCOPE)
  elseif(room MATCHES "^board/")
    string(REPLACE "/" "_" t ${room})
    set(${out} ${t} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)  # header-only here, or a plug-in's own
  endif()
endfunction()
