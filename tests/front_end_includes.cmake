# Fails when a front end (nmlist/, python/, nmtest/, examples/) includes a
# header under nmcalc/internal/: they reach the library through its public
# headers only. Run as cmake -DROOT=<source dir> -P front_end_includes.cmake.
set(_found "")
foreach(_dir nmlist python nmtest examples)
  file(GLOB_RECURSE _files "${ROOT}/${_dir}/*.h" "${ROOT}/${_dir}/*.hpp" "${ROOT}/${_dir}/*.cpp" "${ROOT}/${_dir}/*.cc"
       "${ROOT}/${_dir}/*.c" "${ROOT}/${_dir}/*.pyx" "${ROOT}/${_dir}/*.md" "${ROOT}/${_dir}/*.txt")
  foreach(_file ${_files})
    file(STRINGS "${_file}" _lines REGEX "#[ \t]*include[ \t]*[\"<]nmcalc/internal/")
    foreach(_line ${_lines})
      string(APPEND _found "  ${_file}: ${_line}\n")
    endforeach()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "front ends include internal headers:\n${_found}")
endif()
