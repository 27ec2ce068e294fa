# Builds report_page.hpp: the page template with its style and script inlined, split where the
# data goes into two string literals.
# Arguments: -DASSETS=<report_assets folder> -DOUTPUT=<header to write>
#            -DSCRIPTS=<the files of script/, comma-separated, in the order they run>
file(READ ${ASSETS}/page.html page)
file(READ ${ASSETS}/report.css style)
# The script's files share one closure, in strict mode, so that they see each other's names and
# none of them lands on window.
set(script "(function () {\n'use strict';\n")
string(REPLACE "," ";" scripts "${SCRIPTS}")
foreach(name IN LISTS scripts)
  file(READ ${ASSETS}/script/${name} part)
  string(APPEND script "\n${part}")
endforeach()
string(APPEND script "})();\n")
string(REPLACE "/*kiv:style*/" "${style}" page "${page}")
string(REPLACE "/*kiv:script*/" "${script}" page "${page}")
string(FIND "${page}" "/*kiv:data*/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "page.html has no data marker")
endif()
string(SUBSTRING "${page}" 0 ${at} head)
math(EXPR after "${at} + 12")
string(SUBSTRING "${page}" ${after} -1 tail)
foreach(part head tail)
  string(FIND "${${part}}" ")kivpage\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "the report assets contain the literal delimiter )kivpage\"")
  endif()
endforeach()
file(WRITE ${OUTPUT}.partial "#pragma once\n// Generated from tools/kivpkg/render/report_assets by embed_page.cmake.\n#include <string_view>\nnamespace kivpkg {\ninline constexpr std::string_view kReportPageHead = R\"kivpage(${head})kivpage\";\ninline constexpr std::string_view kReportPageTail = R\"kivpage(${tail})kivpage\";\n}  // namespace kivpkg\n")
file(RENAME ${OUTPUT}.partial ${OUTPUT})
