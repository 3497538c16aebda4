# The real sercon.exe under Wine, against a scripted pseudo-terminal device
# that Wine reaches as COM9.  One Wine prefix in the build tree, made once
# and reused; one persistent wineserver per test run, started and ended by
# a fixture.  The cases share COM9, so they run one at a time.

find_package(Python3 COMPONENTS Interpreter)
find_program(SERCON_WINE wine)
find_program(SERCON_WINESERVER wineserver)
if(NOT Python3_Interpreter_FOUND OR NOT SERCON_WINE OR NOT SERCON_WINESERVER)
  message(STATUS "Wine tests of sercon.exe left out: python3, wine or wineserver missing")
  return()
endif()

get_filename_component(sercon_win32_dir "${SERCON_WIN32_EXE}" DIRECTORY)
set(SERCON_WIN32_LAUNCHER "${sercon_win32_dir}/sercon_launcher.exe" CACHE FILEPATH
  "The cross-built test launcher that hands sercon.exe an inherited handle")

set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/wine_e2e.py)
set(wine_environment
  SERCON_WIN32_EXE=${SERCON_WIN32_EXE}
  SERCON_LAUNCHER=${SERCON_WIN32_LAUNCHER}
  SERCON_POSIX_EXE=$<TARGET_FILE:sercon>
  WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml="
  PYTHONDONTWRITEBYTECODE=1
  PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support
  SERCON_VERSION=${PROJECT_VERSION}
  "SERCON_CONTACT=${SERCON_CONTACT}")

add_test(NAME win32.wine.start COMMAND ${Python3_EXECUTABLE} ${wine_script} start)
add_test(NAME win32.wine.stop COMMAND ${Python3_EXECUTABLE} ${wine_script} stop)
set_tests_properties(win32.wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600
  ENVIRONMENT "${wine_environment}")
set_tests_properties(win32.wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120
  ENVIRONMENT "${wine_environment}")

# The script names its cases (--list), so that a new case_ function is a
# new test.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support
    ${Python3_EXECUTABLE} ${wine_script} --list
  OUTPUT_VARIABLE wine_cases RESULT_VARIABLE listing_failed)
if(listing_failed)
  message(FATAL_ERROR "${wine_script} --list failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wine_script})
string(STRIP "${wine_cases}" wine_cases)
string(REPLACE "\n" ";" wine_cases "${wine_cases}")
foreach(case IN LISTS wine_cases)
  add_test(NAME win32.wine.${case}
    COMMAND ${Python3_EXECUTABLE} ${wine_script} ${case})
  set_tests_properties(win32.wine.${case} PROPERTIES
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK sercon_wine_com9
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    ENVIRONMENT "${wine_environment}")
endforeach()
