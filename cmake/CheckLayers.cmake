# Fails when a file of src/ or include/ includes a file of a higher layer.
#
#   cmake -DVELTRA_ROOT=<tree with src/ and include/> -DVELTRA_LAYERS=<file> -P CheckLayers.cmake
#
# The layer list sits in VELTRA_LAYERS between the lines holding
# "<!-- layers begin -->" and "<!-- layers end -->", one layer per line,
# lowest first:   N. Name: `path`, `path`, ...
# A path is a folder or a file stem relative to src/ and include/; a file
# belongs to the layer of its longest matching path. An include is resolved
# against the including file's folder first, then taken relative to src/ and
# include/; includes that match no path (system and third-party headers) are
# not checked. A source file that matches no path is an error too, so a new
# top-level folder has to take its place in the list.
cmake_minimum_required(VERSION 3.24)

if(NOT VELTRA_ROOT OR NOT VELTRA_LAYERS)
  message(FATAL_ERROR "usage: cmake -DVELTRA_ROOT=<dir> -DVELTRA_LAYERS=<file> -P CheckLayers.cmake")
endif()

# CMake lists split on ';' and treat brackets as grouping, so text is read
# with those characters masked before it is split into lines.
function(veltra_split_lines text out)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lbracket>" text "${text}")
  string(REPLACE "]" "<rbracket>" text "${text}")
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${VELTRA_LAYERS}" layers_text)
string(FIND "${layers_text}" "<!-- layers begin -->" begin_at)
string(FIND "${layers_text}" "<!-- layers end -->" end_at)
if(begin_at LESS 0 OR end_at LESS begin_at)
  message(FATAL_ERROR "${VELTRA_LAYERS}: no layer list between <!-- layers begin --> and <!-- layers end -->")
endif()
math(EXPR length "${end_at} - ${begin_at}")
string(SUBSTRING "${layers_text}" ${begin_at} ${length} layers_text)
veltra_split_lines("${layers_text}" layer_lines)

# Parallel lists: entry path, its layer's rank and its layer's name.
set(entry_paths "")
set(entry_ranks "")
set(entry_names "")
set(rank 0)
foreach(line IN LISTS layer_lines)
  if(NOT line MATCHES "^[ \t]*[0-9]+\\.[ \t]+([A-Za-z0-9_]+):(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "`[^`]+`" paths "${CMAKE_MATCH_2}")
  if(NOT paths)
    message(FATAL_ERROR "${VELTRA_LAYERS}: layer ${name} names no path")
  endif()
  foreach(p IN LISTS paths)
    string(REPLACE "`" "" p "${p}")
    list(APPEND entry_paths "${p}")
    list(APPEND entry_ranks ${rank})
    list(APPEND entry_names "${name}")
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
if(rank EQUAL 0)
  message(FATAL_ERROR "${VELTRA_LAYERS}: the layer list is empty")
endif()
list(LENGTH entry_paths entry_count)
math(EXPR last_entry "${entry_count} - 1")

# Sets <out> to the index of the longest entry that `rel` (a path relative
# to src/ or include/) lies in, or -1. A folder entry matches what lies
# below it; an entry also matches a file of that stem with any extension.
function(veltra_place rel out)
  set(best -1)
  set(best_length -1)
  foreach(i RANGE ${last_entry})
    list(GET entry_paths ${i} p)
    string(LENGTH "${p}" n)
    string(SUBSTRING "${rel}" 0 ${n} head)
    if(NOT head STREQUAL p)
      continue()
    endif()
    string(LENGTH "${rel}" rel_length)
    if(rel_length GREATER n)
      string(SUBSTRING "${rel}" ${n} 1 next)
      if(NOT next STREQUAL "/" AND NOT next STREQUAL ".")
        continue()
      endif()
    endif()
    if(n GREATER best_length)
      set(best ${i})
      set(best_length ${n})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

set(failures "")
set(checked 0)
foreach(top src include)
  file(GLOB_RECURSE files RELATIVE "${VELTRA_ROOT}/${top}"
       "${VELTRA_ROOT}/${top}/*.h" "${VELTRA_ROOT}/${top}/*.hpp" "${VELTRA_ROOT}/${top}/*.cpp"
       "${VELTRA_ROOT}/${top}/*.cu" "${VELTRA_ROOT}/${top}/*.cuh")
  foreach(rel IN LISTS files)
    math(EXPR checked "${checked} + 1")
    veltra_place("${rel}" own)
    if(own EQUAL -1)
      list(APPEND failures "${top}/${rel}: belongs to no layer (add its folder to the layer list in ${VELTRA_LAYERS})")
      continue()
    endif()
    list(GET entry_ranks ${own} own_rank)
    list(GET entry_names ${own} own_name)
    get_filename_component(dir "${rel}" DIRECTORY)
    file(READ "${VELTRA_ROOT}/${top}/${rel}" text)
    if(NOT text MATCHES "#[ \t]*include")
      continue()
    endif()
    veltra_split_lines("${text}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      # A name next to the including file is that file's own neighbour.
      if(dir AND EXISTS "${VELTRA_ROOT}/${top}/${dir}/${target}")
        set(target "${dir}/${target}")
      endif()
      veltra_place("${target}" theirs)
      if(theirs EQUAL -1)
        continue()
      endif()
      list(GET entry_ranks ${theirs} their_rank)
      if(their_rank GREATER own_rank)
        list(GET entry_names ${theirs} their_name)
        list(APPEND failures
             "${top}/${rel}:${number}: layer ${own_name} includes \"${target}\" of the higher layer ${their_name}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(LENGTH failures count)
  list(JOIN failures "\n" report)
  # NOTICE keeps each finding on one unwrapped line.
  message(NOTICE "${report}")
  message(FATAL_ERROR "layering: ${count} upward include(s) or unplaced file(s)")
endif()
message(STATUS "layering: ${checked} files, every include looks down")
