# Runs one libFuzzer target as a test: cmake -DFUZZER=path -DSECONDS=n -DWORK=folder -P this.
# LAMP_FUZZ_SECONDS in the environment overrides SECONDS, so that one run of the tests can
# fuzz briefly without a new configure. The corpus grows in WORK/corpus from run to run; a
# failing input is written into WORK and named in libFuzzer's report.
if(DEFINED ENV{LAMP_FUZZ_SECONDS} AND NOT "$ENV{LAMP_FUZZ_SECONDS}" STREQUAL "")
  set(SECONDS $ENV{LAMP_FUZZ_SECONDS})
endif()
if(NOT SECONDS MATCHES "^[0-9]+$" OR SECONDS EQUAL 0)
  message(FATAL_ERROR "fuzz time '${SECONDS}' is not a whole number of seconds above 0")
endif()
file(MAKE_DIRECTORY ${WORK}/corpus)
message(STATUS "fuzzing ${FUZZER} for ${SECONDS} s")
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -print_final_stats=1 -artifact_prefix=${WORK}/
          ${WORK}/corpus
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(WRITE ${WORK}/last.log "${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failing input (status ${status}):\n${output}")
endif()
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" executed "${output}")
message(STATUS "${executed}")
