# Runs a benchmark program's per-sample protocol once through: `--list`, then `--count NAME 1` for every
# subject listed, which must print the samples it processed (a positive number), or exit with status 2
# when the subject is not available on this machine (a peer package not installed, no AVX2).
# Usage: cmake -DPROGRAM=<benchmark program> -P smoke.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --list RESULT_VARIABLE status OUTPUT_VARIABLE listed)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list: exit status ${status}")
endif()
string(REPLACE "\n" ";" names "${listed}")
list(FILTER names EXCLUDE REGEX "^$")
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list: no subjects")
endif()
foreach(name IN LISTS names)
  execute_process(COMMAND ${PROGRAM} --count ${name} 1 RESULT_VARIABLE status OUTPUT_VARIABLE samples
                  ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 2)
    message(STATUS "${name}: not available (${errors})")
  elseif(NOT status EQUAL 0 OR NOT samples MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${PROGRAM} --count \"${name}\" 1: exit status ${status}, printed \"${samples}\"\n${errors}")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --count "no such subject" 1 RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "${PROGRAM} --count of an unknown subject: exit status ${status}, not 1")
endif()
