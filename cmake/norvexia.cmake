# norvexia_keep_xlib_apart(<target>): Xlib's headers define macros with everyday names (None, Status, Bool);
# a file of the target that includes them is compiled on its own, never batched with other files.
function(norvexia_keep_xlib_apart name)
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${path} xlib REGEX "#include <X11/")
    if(xlib)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# norvexia_library(NAME <target> [LINK <libs...>]): a library from every .cpp under src/, with src/ as its
# include root.
function(norvexia_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# norvexia_tests(NAME <executable> [DIR <dir>] [EXCLUDE <regex>] [LINK <libs...>] [LABELS <labels...>]): one
# test program from every .cpp under DIR (default tests/) not matching EXCLUDE, its cases registered with
# CTest one by one and labelled "fast" unless LABELS says otherwise.
function(norvexia_tests name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "LINK;LABELS" ${ARGN})
  if(NOT NORVEXIA_TESTS)
    return()
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR tests)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  norvexia_keep_xlib_apart(${name})
  set(labels fast)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # A window test runs the program with its web engine processes under its own X server: ctest counts it
  # as three processors so that parallel runs don't starve it.
  set(processors 1)
  if("gui" IN_LIST labels)
    set(processors 3)
  endif()
  # The long tests compute an hour of sound under the sanitizers: their time follows the machine's speed and
  # load, so they get a wide limit rather than a fast machine's.
  set(timeout 300)
  if("slow" IN_LIST labels)
    set(timeout 1200)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                       PROCESSORS ${processors})
endfunction()
