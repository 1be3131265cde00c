# kinetra_add_bitmap_resources(TARGET file.bmp...): links the bitmap files into the target as
# bitmap resources (win32/Resource.h) named after the files without extension. The table
# source is written at configure time and written again when a bitmap changes.
function(kinetra_add_bitmap_resources target)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(name ${file} NAME_WE)
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR size "${length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const BYTE kResource${index}[] = {${bytes}};\n")
    string(APPEND entries "    {RT_BITMAP, u\"${name}\", kResource${index}, ${size}},\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    math(EXPR index "${index} + 1")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Generated from the bitmaps of ${target}.
#include \"win32/Resource.h\"

namespace {
${arrays}
const TResourceEntry kEntries[] = {
${entries}};
const TModuleResources kResources(kEntries, sizeof kEntries / sizeof kEntries[0]);
}  // namespace
")
  target_sources(${target} PRIVATE ${source})
endfunction()
