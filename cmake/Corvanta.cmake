# Helpers shared by every module's CMakeLists.txt.

# corvanta_warnings(<target>): the warning set of our own code.
function(corvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# corvanta_module(<name> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# Builds the static library corvanta_<name>. Headers are included as
# "<name>/header.hpp" from src/.
function(corvanta_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  add_library(corvanta_${name} STATIC ${ARG_SOURCES})
  target_include_directories(corvanta_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(corvanta_${name} PUBLIC corvanta_${dep})
  endforeach()
  target_link_libraries(corvanta_${name} PUBLIC ${ARG_SYSTEM_DEPS} Threads::Threads)
  corvanta_warnings(corvanta_${name})
endfunction()

# corvanta_test(<name> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...] [TIMEOUT seconds])
# Builds a GoogleTest program and registers each of its tests with CTest.
function(corvanta_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${name} PRIVATE corvanta_${dep})
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_SYSTEM_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  corvanta_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "CORVANTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "CORVANTA_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# corvanta_glob_module(<name> [DEPS ...] [SYSTEM_DEPS ...])
# The module's library from every .cpp in its folder; a header-only module
# while it has none.
function(corvanta_glob_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    corvanta_module(${name} SOURCES ${sources} DEPS ${ARG_DEPS} SYSTEM_DEPS ${ARG_SYSTEM_DEPS})
  else()
    add_library(corvanta_${name} INTERFACE)
    target_include_directories(corvanta_${name} INTERFACE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
    foreach(dep IN LISTS ARG_DEPS)
      target_link_libraries(corvanta_${name} INTERFACE corvanta_${dep})
    endforeach()
    target_link_libraries(corvanta_${name} INTERFACE ${ARG_SYSTEM_DEPS} Threads::Threads)
  endif()
endfunction()

# corvanta_glob_test(<module> [DEPS ...] [SYSTEM_DEPS ...] [TIMEOUT s])
# One test program, <module>_tests, from every .cpp in the folder.
function(corvanta_glob_test module)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 120)
    endif()
    corvanta_test(${module}_tests SOURCES ${sources} DEPS ${module} ${ARG_DEPS}
                  SYSTEM_DEPS ${ARG_SYSTEM_DEPS} TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
