# SPDX-License-Identifier: ISC
# The signal level's range and default, read from src/command_line.h, where the command line
# keeps them: ZAZ2ADE_MIN_LEVEL, ZAZ2ADE_MAX_LEVEL and ZAZ2ADE_DEFAULT_LEVEL.
function(zaz2ade_read_signal_levels source)
    file(STRINGS ${source}/src/command_line.h level_lines
         REGEX "constexpr int (default|min|max)_signal_level = [0-9]+;")
    foreach(line IN LISTS level_lines)
        string(REGEX MATCH "(default|min|max)_signal_level = ([0-9]+)" level "${line}")
        string(TOUPPER ${CMAKE_MATCH_1} which)
        set(ZAZ2ADE_${which}_LEVEL ${CMAKE_MATCH_2} PARENT_SCOPE)
        set(found_${which} TRUE)
    endforeach()
    if(NOT found_DEFAULT OR NOT found_MIN OR NOT found_MAX)
        message(FATAL_ERROR "src/command_line.h no longer states the signal level's range and default")
    endif()
endfunction()
