# SPDX-License-Identifier: ISC
# The completion's hint after -s states the level range and default that the command line
# takes.
#
#   cmake -DSOURCE=<source folder> -P completion_range.cmake
include(${SOURCE}/cmake/signal_levels.cmake)
zaz2ade_read_signal_levels(${SOURCE})
set(hint "COMPREPLY=(\"${ZAZ2ADE_MIN_LEVEL}..${ZAZ2ADE_MAX_LEVEL}\" \"(default ${ZAZ2ADE_DEFAULT_LEVEL})\")")
file(READ "${SOURCE}/completion/zaz2ade" completion)
string(FIND "${completion}" "${hint}" at)
if(at LESS 0)
    message(FATAL_ERROR "completion/zaz2ade should hint ${hint} after -s")
endif()
message(STATUS "the completion hints the command line's ${ZAZ2ADE_MIN_LEVEL}..${ZAZ2ADE_MAX_LEVEL}, default ${ZAZ2ADE_DEFAULT_LEVEL}")
