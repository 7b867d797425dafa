# SPDX-License-Identifier: ISC
# The Debian package, byte for byte the same from any clone at any path, or from the source
# archive: its times come from the last commit, its members are owned by root in a fixed
# order with fixed permissions, and the binary holds no build path.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zaz2ade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zaz2ade authors <authors@zaz2ade.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BIX signal files into 8-bit PCM WAV files")
# CPack puts the summary first and indents each line of this; "." marks a blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"zaz2ade reads a BIX file, which holds a two-level signal such as a tape
recording as packed bits in blocks, each block with its own bit period in
ticks of an 886,723 Hz clock. It renders every bit as a run of equal 8-bit
samples at 44,100 Hz, with silence between blocks, and writes an
uncompressed mono PCM WAV file that audio players, emulators and real
machines can take.
.
zaz2ade-blocks lists the blocks of a BIX file without converting it: where
each falls in the WAV file, its length, bit period and data, as
tab-separated lines or as one JSON object, for a person or a script.
.
Both report every failure with an exit status and a message, never
overwrite their input, and work in fixed memory whatever the size of the
files.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_permissions.cmake)

# The date of the last commit stands for every time in the package, unless the caller sets
# SOURCE_DATE_EPOCH: from git in a clone, and in the source archive from the file that git
# archive filled in. A git repository above an unpacked archive is not its history. With
# neither, the package is stamped with the time it is made.
set(ZAZ2ADE_SOURCE_DATE "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND EXISTS "${git_top}")
        file(REAL_PATH "${git_top}" git_top)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
    endif()
    if(git_result EQUAL 0 AND git_top STREQUAL source_top)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE ZAZ2ADE_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE git_result ERROR_QUIET)
        if(NOT git_result EQUAL 0)
            set(ZAZ2ADE_SOURCE_DATE "")
        endif()
    endif()
endif()
if(ZAZ2ADE_SOURCE_DATE STREQUAL "")
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/source_date archived_date LIMIT_COUNT 1)
    if(archived_date MATCHES "^[0-9]+$")
        set(ZAZ2ADE_SOURCE_DATE ${archived_date})
    endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
