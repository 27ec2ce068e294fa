# A user's translation unit that includes every public header builds with the library's include
# folder alone: no header it pulls in is Cap'n Proto's or kj's.
#   cmake -DCXX=... -DINCLUDE_DIR=... -DWORK_DIR=... -P public_headers.cmake
file(GLOB headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/kiv_package/*.hpp)
list(LENGTH headers count)
if(count EQUAL 0)
  message(FATAL_ERROR "no public headers under ${INCLUDE_DIR}")
endif()
set(source "")
foreach(header ${headers})
  string(APPEND source "#include <${header}>\n")
endforeach()
string(APPEND source "int main() { return 0; }\n")
file(WRITE ${WORK_DIR}/every_public_header.cpp "${source}")
execute_process(
  COMMAND ${CXX} -std=c++23 -fsyntax-only -H -I ${INCLUDE_DIR} ${WORK_DIR}/every_public_header.cpp
  RESULT_VARIABLE status ERROR_VARIABLE included)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "every public header together does not build:\n${included}")
endif()
string(REGEX MATCHALL "[^\n]*/(capnp|kj)/[^\n]*" offending "${included}")
if(offending)
  string(REPLACE ";" "\n" offending "${offending}")
  message(FATAL_ERROR "public headers include Cap'n Proto's:\n${offending}")
endif()
message(STATUS "${count} public headers, none of Cap'n Proto's")
