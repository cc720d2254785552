# hx_device_table on tables and icons of its own: a sound table gives one
# bitmap cell per entry and the C++ table in the table's order; each unsound
# input fails with a message naming the file, the line and the reason, and
# leaves no made file behind.
#
#   cmake -DTOOL=<hx_device_table> -DWORK=<scratch folder> -P device_table_tool_test.cmake
cmake_minimum_required(VERSION 3.20)

set(failures 0)
macro(fault text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

set(good_icon "# a plus\nline 16 6 16 26\nline 6 16 26 16\n")
set(arc_icon "arc 16 16 8 8 0 360\nto 16 26\n")

# Writes the case's files: TABLE text, then pairs of icon name and text.
function(write_case dir table)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/out" "${dir}/icons")
  file(WRITE "${dir}/device-table.txt" "${table}")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name text)
    file(WRITE "${dir}/icons/${name}" "${text}")
  endwhile()
endfunction()

function(run_tool dir result_var error_var)
  execute_process(COMMAND "${TOOL}" "${dir}/device-table.txt" "${dir}/out"
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

# ---- a sound table ----------------------------------------------------------
set(dir "${WORK}/sound")
write_case("${dir}"
  "# two types\n\nfirst::Plus   dev/Plus.h   icons/plus.icon\r\n  Ring dev/Ring.h icons/ring.icon  # trailing words are not allowed\n"
  plus.icon "${good_icon}" ring.icon "${arc_icon}")
run_tool("${dir}" result error)
if(result EQUAL 0)
  fault("a trailing comment after three fields was accepted")
endif()
file(WRITE "${dir}/device-table.txt"
  "# two types\n\nfirst::Plus   dev/Plus.h   icons/plus.icon\r\n  Ring dev/Ring.h ${dir}/icons/ring.icon\n")
run_tool("${dir}" result error)
if(NOT result EQUAL 0)
  fault("sound table refused: ${error}")
else()
  file(READ "${dir}/out/toolbar.bmp" bmp HEX)
  string(LENGTH "${bmp}" hex_length)
  math(EXPR bytes "${hex_length} / 2")
  math(EXPR expected "14 + 40 + 64 * 3 * 32")
  string(SUBSTRING "${bmp}" 36 8 width)  # biWidth, little-endian
  if(NOT bytes EQUAL expected OR NOT width STREQUAL "40000000")
    fault("two entries: ${bytes} bytes, width field ${width}; expected ${expected} bytes, 64 (40000000)")
  endif()
  file(READ "${dir}/out/PluginDeviceTable.h" header)
  if(NOT header MATCHES "#include \"dev/Plus.h\"\n#include \"dev/Ring.h\"\n.*EntryOf<first::Plus>\\(\\),\n    hxkit::EntryOf<Ring>\\(\\),\n")
    fault("PluginDeviceTable.h does not list both entries in order:\n${header}")
  endif()
  file(READ "${dir}/out/device-table.d" deps)
  if(NOT deps MATCHES "icons/plus.icon" OR NOT deps MATCHES "icons/ring.icon" OR NOT deps MATCHES "device-table.txt")
    fault("device-table.d lacks an input:\n${deps}")
  endif()
endif()

# ---- unsound tables and icons: NAME, table, expected message, icons... -------
set(cases
  "no table|-|device-table.txt: cannot be read"
  "no entry|# nothing\n\n|device-table.txt: lists no device type"
  "two fields|A a.h\n|device-table.txt:1: expected three fields \\(class, header, icon\\), found 2"
  "bad class|A ok.h icons/a.icon\n1B b.h icons/a.icon\n|device-table.txt:2: \"1B\" is not a class name"
  "bad scope|a::::B b.h icons/a.icon\n|device-table.txt:1: \"a::::B\" is not a class name"
  "bad header|A a\"b.h icons/a.icon\n|device-table.txt:1: \"a\"b.h\" cannot be named by #include"
  "twice|A a.h icons/a.icon\nA b.h icons/a.icon\n|device-table.txt:2: A is listed twice"
  "no icon|A a.h icons/none.icon\n|none.icon: cannot be read \\(the icon of A, .*device-table.txt:1\\)"
  "unknown command|A a.h icons/bad.icon\n|bad.icon:2: unknown command \"circle\""
  "count|A a.h icons/bad.icon\n|bad.icon:2: \"line\" takes 4 numbers, found 3"
  "not a number|A a.h icons/bad.icon\n|bad.icon:2: \"arc\" takes finite numbers only"
  "not finite|A a.h icons/bad.icon\n|bad.icon:2: \"to\" takes finite numbers only"
  "to first|A a.h icons/bad.icon\n|bad.icon:2: \"to\" needs a stroke before it"
  "empty icon|A a.h icons/bad.icon\n|bad.icon: draws nothing"
)
set(bad_icons
  "unknown command|# c\ncircle 1 2 3\n"
  "count|\nline 1 2 3\n"
  "not a number|\narc 1 2 3 4 5 six\n"
  "not finite|line 0 0 1 1\nto inf 2\n"
  "to first|# first\nto 1 2\n"
  "empty icon|# only a comment\n\n"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 table)
  list(GET parts 2 expected)
  string(REPLACE "\\n" "\n" table "${table}")
  set(bad "line 0 0 1 1\n")
  foreach(icon IN LISTS bad_icons)
    string(REPLACE "|" ";" icon_parts "${icon}")
    list(GET icon_parts 0 icon_case)
    if(icon_case STREQUAL name)
      list(GET icon_parts 1 bad)
      string(REPLACE "\\n" "\n" bad "${bad}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(dir "${WORK}/${folder}")
  write_case("${dir}" "${table}" a.icon "${good_icon}" bad.icon "${bad}")
  if(table STREQUAL "-")
    file(REMOVE "${dir}/device-table.txt")
  endif()
  run_tool("${dir}" result error)
  file(GLOB made "${dir}/out/*")
  if(result EQUAL 0)
    fault("${name}: accepted")
  elseif(NOT error MATCHES "${expected}")
    fault("${name}: message\n  ${error}does not match\n  ${expected}")
  elseif(made)
    fault("${name}: made files left behind: ${made}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} hx_device_table cases failed")
endif()
