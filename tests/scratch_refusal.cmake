# Runs each test program with TMPDIR naming a folder that does not exist. Each
# must stop with a message and a non-zero status before any test, and leave the
# machine's temporary folder as it was: a file in a folder of this script's own
# there is checked afterwards.
#   cmake -DEXES=<exe;...> -P scratch_refusal.cmake
set(root /tmp)
string(RANDOM LENGTH 16 tag)
set(own "${root}/nmcalc_sentinel.${tag}")
if(EXISTS "${own}")
  message(FATAL_ERROR "${own} is there already")
endif()
file(MAKE_DIRECTORY "${own}")
file(WRITE "${own}/kept" "kept\n")
set(missing "${own}/missing")
set(ENV{TMPDIR} "${missing}")

set(faults "")
foreach(exe IN LISTS EXES)
  get_filename_component(name "${exe}" NAME)
  execute_process(COMMAND "${exe}" --gtest_list_tests RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    string(APPEND faults "${name}: went on with TMPDIR=${missing} (exit 0)\n")
  endif()
  if(NOT err MATCHES "cannot make a scratch folder ${missing}/")
    string(APPEND faults "${name}: no message naming ${missing}; standard error: ${err}\n")
  endif()
  if(NOT EXISTS "${own}/kept")
    string(APPEND faults "${name}: removed ${own}/kept from ${root}\n")
    break()
  endif()
endforeach()
# The folder this script made, and nothing else.
file(REMOVE_RECURSE "${own}")
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
