# Two more builds of the same driver for the bench's checks of the image (tests/pe): one with
# source lines, for the instruction-form gate (debug information does not change the code), and
# one with a deliberate drawing fault, a screen copy one pixel short, as the negative control of
# the digest comparison. Neither ships.
function(hlv_driver_image name)
  # SOURCES are compiled for this image alone (with OPTIONS added); OBJECTS are taken as built.
  cmake_parse_arguments(arg "" "" "SOURCES;OPTIONS;OBJECTS" ${ARGN})
  add_library(${name}_objects OBJECT ${arg_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_objects PRIVATE hlv_warnings)
  set_target_properties(${name}_objects PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
                        CXX_EXTENSIONS OFF)
  get_target_property(options hlvdisp_target COMPILE_OPTIONS)
  target_compile_options(${name}_objects PRIVATE ${options} ${arg_OPTIONS})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects> ${arg_OBJECTS} hlvdisp.def)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".dll"
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_dependencies(${name} hlv_win32k_implib)
  target_link_libraries(${name} PRIVATE ${HLV_WIN32K_LIB} gcc)
  get_target_property(link_options hlvdisp_dll LINK_OPTIONS)
  target_link_options(${name} PRIVATE ${link_options})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${HLV_WIN32K_LIB})
endfunction()

hlv_driver_image(hlvdisp-lines SOURCES ${HLV_DISP_SOURCES} runtime.cpp OPTIONS -g)

# The fault: the width of every rectangle of the third-generation screen copy one pixel short.
set(copy_source ${PROJECT_SOURCE_DIR}/disp/engine/engine3.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copy_source})
file(READ ${copy_source} text)
set(good "LONG cx = prcl->right - prcl->left;")
string(FIND "${text}" "LONG lScreenCopy3(" routine)
if(routine LESS 0)
  message(FATAL_ERROR "bench_images: lScreenCopy3 not found in ${copy_source}")
endif()
string(SUBSTRING "${text}" ${routine} -1 tail)
string(FIND "${tail}" "${good}" at)
if(at LESS 0)
  message(FATAL_ERROR "bench_images: the copy width line of lScreenCopy3 not found")
endif()
math(EXPR at "${routine} + ${at}")
string(LENGTH "${good}" length)
math(EXPR after "${at} + ${length}")
string(SUBSTRING "${text}" 0 ${at} head)
string(SUBSTRING "${text}" ${after} -1 rest)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/faulty/engine3.cpp.new
     "${head}LONG cx = prcl->right - prcl->left - 1;${rest}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/faulty/engine3.cpp.new
               ${CMAKE_CURRENT_BINARY_DIR}/faulty/engine3.cpp COPYONLY)
# Every other object is the shipped image's own.
hlv_driver_image(hlvdisp-faulty SOURCES ${CMAKE_CURRENT_BINARY_DIR}/faulty/engine3.cpp
                 OBJECTS $<FILTER:$<TARGET_OBJECTS:hlvdisp_target>,EXCLUDE,/engine/engine3\.cpp\.obj$>)
