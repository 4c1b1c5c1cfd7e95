# cmake -DLOCALEDEF=... -DOUTPUT=.../cs_CZ.UTF-8 -P compile_locale.cmake
# Compiles the tests' locale; where it cannot be compiled, says so and lets
# the build go on.
execute_process(COMMAND ${LOCALEDEF} -c -i cs_CZ -f UTF-8 ${OUTPUT} OUTPUT_QUIET ERROR_QUIET)
if(NOT EXISTS ${OUTPUT}/LC_NUMERIC)
  message("cs_CZ.UTF-8 could not be compiled (Debian package locales); the end-to-end tests will fail")
endif()
