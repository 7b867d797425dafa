# SPDX-License-Identifier: ISC
# Every "zaz2ade X.Y", "zaz2ade_X.Y" or "zaz2ade-X.Y" that the manuals and the READMEs quote
# is VERSION, and each of them quotes it at least once; the CHANGELOG's latest entry, the
# first one, is "zaz2ade (VERSION)".
#
#   cmake -DVERSION=1.03 -DSOURCE=<source folder> -P docs_version.cmake
foreach(doc man/zaz2ade.1 man/zaz2ade-blocks.1 README.md packaging/README-windows.txt
            packaging/README-web.txt)
    file(STRINGS "${SOURCE}/${doc}" lines REGEX "zaz2ade[-_ ][0-9]+\\.[0-9]+")
    if(NOT lines)
        message(FATAL_ERROR "${doc} quotes no version; it should quote ${VERSION}")
    endif()
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "zaz2ade[-_ ][0-9]+\\.[0-9]+" quotes "${line}")
        foreach(quote IN LISTS quotes)
            string(REGEX REPLACE "^zaz2ade[-_ ]" "" quoted "${quote}")
            if(NOT quoted STREQUAL VERSION)
                message(FATAL_ERROR "${doc} quotes version ${quoted}, the project's is ${VERSION}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
file(STRINGS "${SOURCE}/CHANGELOG" entries REGEX "^zaz2ade \\(" LIMIT_COUNT 1)
if(NOT entries MATCHES "^zaz2ade \\(([0-9]+\\.[0-9]+)\\)")
    message(FATAL_ERROR "CHANGELOG has no entry \"zaz2ade (X.Y)\"; its first should be ${VERSION}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "CHANGELOG's latest entry is version ${CMAKE_MATCH_1}, the project's is ${VERSION}")
endif()
message(STATUS "the manual, the README and the CHANGELOG quote version ${VERSION}")
