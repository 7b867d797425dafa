# SPDX-License-Identifier: ISC
# The page's build: the unchanged program as a module that the page's Web Worker starts once
# for each conversion, since a run ends its process. The folder it makes, site/, is the whole
# page: any static host can serve it as it is.
set(ZAZ2ADE_SITE ${PROJECT_BINARY_DIR}/site)
# WebAssembly's 128-bit vectors for the renderer's loops: every browser with the private file
# system the page writes into has them (Chromium 91, Firefox 89, Safari 16.4).
foreach(target zaz2ade_core zaz2ade zaz2ade-blocks)
    target_compile_options(${target} PRIVATE -msimd128)
endforeach()
# Both programs as modules: zaz2ade converts, zaz2ade-blocks lists where the blocks go. No
# eval of generated code, so that the page's Content-Security-Policy can forbid it. A run
# needs well under a megabyte of its own (the files live in the JavaScript heap), so each
# instance starts small, and the memory of the runs that have ended weighs little until the
# browser collects it; it grows where a run needs more.
foreach(program zaz2ade zaz2ade-blocks)
    set_target_properties(${program} PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${ZAZ2ADE_SITE})
endforeach()
target_link_options(zaz2ade PRIVATE -sEXPORT_NAME=createZaz2ade)
target_link_options(zaz2ade-blocks PRIVATE -sEXPORT_NAME=createZaz2adeBlocks)
foreach(program zaz2ade zaz2ade-blocks)
    target_link_options(${program} PRIVATE
        -sMODULARIZE=1 -sENVIRONMENT=worker
        -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=callMain,FS
        -sTOTAL_STACK=256KB -sINITIAL_MEMORY=2MB -sALLOW_MEMORY_GROWTH=1 -sDYNAMIC_EXECUTION=0)
endforeach()
foreach(page_file page.js worker.js programs.js listing.js wav_storage.js style.css icon.svg)
    configure_file(src/web/${page_file} ${ZAZ2ADE_SITE}/${page_file} COPYONLY)
endforeach()

# The level's range and default are the command line's own, read from where it keeps them.
include(cmake/signal_levels.cmake)
zaz2ade_read_signal_levels(${PROJECT_SOURCE_DIR})
configure_file(src/web/index.html.in ${ZAZ2ADE_SITE}/index.html @ONLY)
