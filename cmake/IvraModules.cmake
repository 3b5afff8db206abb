# Helpers shared by the layers' build files.

# ivra_layer_library(<target> <folder>...): one static library per layer, made
# of every source below the given folders of the layer.
function(ivra_layer_library target)
  set(sources)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
endfunction()

# ivra_layer_tests(<target> <folder> LIBRARIES <libs>...): one GoogleTest
# executable per layer. Each test runs as its own ctest case, so process-wide
# state (singletons, the log) never leaks from one test into the next. A
# parameterised case is named by its index, not by its printed parameter:
# printed, a table row is a dump of its bytes, and ctest pads every result
# line to the longest name.
function(ivra_layer_tests target folder)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gmock Threads::Threads)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${folder}." NO_PRETTY_TYPES NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()

# ivra_layer_resources(<target> <function> <folder>): embeds every file of the
# folder into the target as a resource named after the file without its last
# extension ("Ivra.Area.Item.ico" is the resource "Ivra.Area.Item"). The
# generated source defines `void Ivra::<function>()`, which registers them
# with the program's resources; the layer's registration calls it.
function(ivra_layer_resources target function folder)
  file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*")
  list(SORT files)
  if(NOT files)
    message(FATAL_ERROR "No resources in ${folder}")
  endif()
  # The list travels as one command-line argument, separated by bars.
  string(REPLACE ";" "|" file_arguments "${files}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DFUNCTION=${function}" "-DFILES=${file_arguments}"
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    COMMENT "Embedding the resources of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
