# SPDX-License-Identifier: ISC
# The page's build: the unchanged programs as modules that the page's Web Worker starts once
# for each run, since a run ends its process: zaz2ade converts, zaz2ade-blocks lists where
# the blocks fall. The folder it makes, site/, is the whole page: any static host can serve
# it as it is.
set(ZAZ2ADE_SITE ${PROJECT_BINARY_DIR}/site)
# WebAssembly's 128-bit vectors for the renderer's loops: every browser with the private file
# system the page writes into has them (Chromium 91, Firefox 89, Safari 16.4).
foreach(target zaz2ade_core zaz2ade zaz2ade-blocks)
    target_compile_options(${target} PRIVATE -msimd128)
endforeach()
# No eval of generated code, so that the page's Content-Security-Policy can forbid it. A run
# needs well under a megabyte of its own (the files live in the JavaScript heap), so each
# instance starts small, and the memory of the runs that have ended weighs little until the
# browser collects it; it grows where a run needs more.
foreach(program zaz2ade zaz2ade-blocks)
    set_target_properties(${program} PROPERTIES SUFFIX ".js"
                          RUNTIME_OUTPUT_DIRECTORY ${ZAZ2ADE_SITE})
    target_link_options(${program} PRIVATE
        -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=worker
        -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=callMain,FS
        -sTOTAL_STACK=256KB -sINITIAL_MEMORY=2MB -sALLOW_MEMORY_GROWTH=1
        -sDYNAMIC_EXECUTION=0)
endforeach()
target_link_options(zaz2ade PRIVATE -sEXPORT_NAME=createZaz2ade)
target_link_options(zaz2ade-blocks PRIVATE -sEXPORT_NAME=createZaz2adeBlocks)

# The page's modules and its one classic script, then the worker's; protocol.js is both
# sides'.
set(ZAZ2ADE_PAGE_FILES page.js converter.js protocol.js deck_view.js tape_player.js lock_screen.js wake_lock.js stretch.js
    times.js failures.js names.js settings.js offline.js served_only.js tape_list.js
    zip_archive.js stopped_blocks.js
    worker.js programs.js listing.js wav_storage.js spans.js
    style.css icon.svg manifest.webmanifest)
foreach(page_file ${ZAZ2ADE_PAGE_FILES})
    configure_file(src/web/${page_file} ${ZAZ2ADE_SITE}/${page_file} COPYONLY)
endforeach()

# The level's range and default are the command line's own.
configure_file(src/web/index.html.in ${ZAZ2ADE_SITE}/index.html @ONLY)

# The service worker keeps every other file of the site, each checked against its SHA-256, in a
# cache named by the build, which the page and its worker name too. A build that changes any
# file is a new service worker, which replaces the old cache once it holds the whole of the
# new build.
list(TRANSFORM ZAZ2ADE_PAGE_FILES PREPEND ${ZAZ2ADE_SITE}/ OUTPUT_VARIABLE site_files)
add_custom_command(
    OUTPUT ${ZAZ2ADE_SITE}/service-worker.js
    COMMAND ${CMAKE_COMMAND} -DSITE=${ZAZ2ADE_SITE}
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/src/web/service-worker.js.in
            -P ${PROJECT_SOURCE_DIR}/cmake/site_cache.cmake
    DEPENDS zaz2ade zaz2ade-blocks ${site_files} ${ZAZ2ADE_SITE}/index.html
            $<TARGET_FILE:zaz2ade> $<TARGET_FILE:zaz2ade-blocks>
            src/web/service-worker.js.in cmake/site_cache.cmake
    COMMENT "Naming the page's build and listing its files' hashes"
    VERBATIM)
add_custom_target(zaz2ade_site ALL DEPENDS ${ZAZ2ADE_SITE}/service-worker.js)
