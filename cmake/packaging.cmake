# SPDX-License-Identifier: ISC
# The Debian package, byte for byte the same from any clone at any path: its times come from
# the last commit, its members are owned by root in a fixed order with fixed permissions,
# and the binary holds no build path.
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
It reports every failure with its own exit status, never overwrites its
input, and streams in fixed memory whatever the size of the files.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_permissions.cmake)

# The date of the last commit stands for every time in the package, unless the caller sets
# SOURCE_DATE_EPOCH. Outside a git clone there is no such date, and the package is stamped
# with the time it is made.
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE ZAZ2ADE_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
        set(ZAZ2ADE_SOURCE_DATE "")
    endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
