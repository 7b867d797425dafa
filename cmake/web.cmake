# SPDX-License-Identifier: ISC
# The page's build: the unchanged program as a module that the page's Web Worker starts once
# for each conversion, since a run ends its process. The folder it makes, site/, is the whole
# page: any static host can serve it as it is.
set(ZAZ2ADE_SITE ${PROJECT_BINARY_DIR}/site)
set_target_properties(zaz2ade PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${ZAZ2ADE_SITE})
# No eval of generated code, so that the page's Content-Security-Policy can forbid it. The
# WAV file is held in memory, which grows as the conversion needs.
target_link_options(zaz2ade PRIVATE
    -sMODULARIZE=1 -sEXPORT_NAME=createZaz2ade -sENVIRONMENT=worker
    -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=callMain,FS
    -sALLOW_MEMORY_GROWTH=1 -sDYNAMIC_EXECUTION=0)
foreach(page_file page.js worker.js style.css icon.svg)
    configure_file(src/web/${page_file} ${ZAZ2ADE_SITE}/${page_file} COPYONLY)
endforeach()

# The level's range and default are the command line's own, read from where it keeps them.
include(cmake/signal_levels.cmake)
zaz2ade_read_signal_levels(${PROJECT_SOURCE_DIR})
configure_file(src/web/index.html.in ${ZAZ2ADE_SITE}/index.html @ONLY)
