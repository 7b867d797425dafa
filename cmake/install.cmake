# SPDX-License-Identifier: ISC
# What `make install` and the package put in: the two programs, zaz2ade and zaz2ade-blocks,
# their manual pages and bash completion, the licence in Debian's machine-readable form and
# the changelog. The manual pages and the changelog are compressed with gzip -n, which
# stores no name or time, so that they come out the same from any build.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(zaz2ade_programs zaz2ade zaz2ade-blocks)
if(WIN32)
    install(TARGETS ${zaz2ade_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    return()
endif()

# Every folder the rules below install into, with the folders above them, up to the prefix
# itself ("."); cmake/install_folders.cmake makes those it creates 0755 whatever the umask.
set(zaz2ade_folders .)
foreach(destination ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
                    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    while(destination AND NOT destination IN_LIST zaz2ade_folders)
        list(APPEND zaz2ade_folders ${destination})
        get_filename_component(destination ${destination} DIRECTORY)
    endwhile()
endforeach()
install(CODE "set(zaz2ade_folders \"${zaz2ade_folders}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_folders.cmake)

install(TARGETS ${zaz2ade_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(ZAZ2ADE_GZIP gzip)
function(zaz2ade_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${ZAZ2ADE_GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()

set(man_pages "")
if(ZAZ2ADE_GZIP)
    foreach(program ${zaz2ade_programs})
        list(APPEND man_pages ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz)
        zaz2ade_gzip(${PROJECT_SOURCE_DIR}/man/${program}.1 ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz)
    endforeach()
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    zaz2ade_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG ${changelog})
else()
    message(STATUS "gzip not found: the manual pages and the changelog are installed uncompressed")
    list(TRANSFORM zaz2ade_programs PREPEND ${PROJECT_SOURCE_DIR}/man/ OUTPUT_VARIABLE man_pages)
    list(TRANSFORM man_pages APPEND .1)
    set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG)
endif()

# Debian's machine-readable copyright file, from LICENSE: its text after the copyright line,
# each line indented by one space and each empty line a " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text "")
set(after_copyright FALSE)
foreach(line IN LISTS licence_lines)
    if(after_copyright)
        if(line STREQUAL "")
            string(APPEND licence_text " .\n")
        else()
            string(APPEND licence_text " ${line}\n")
        endif()
    elseif(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(copyright_holder "${CMAKE_MATCH_1}")
        set(after_copyright TRUE)
    endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" licence_text "${licence_text}")
set(copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
file(WRITE ${copyright}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zaz2ade

Files: *
Copyright: ${copyright_holder}
License: ISC

License: ISC
${licence_text}")

add_custom_target(zaz2ade_docs ALL DEPENDS ${man_pages} ${changelog})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${copyright} ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# One completion file serves both programs; bash-completion loads it by the command's name,
# so zaz2ade-blocks is a link to it.
set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${ZAZ2ADE_COMPLETION} DESTINATION ${completions})
install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${completions}/zaz2ade-blocks\")
    message(STATUS \"Installing: \${link}\")
    file(CREATE_LINK zaz2ade \"\${link}\" SYMBOLIC)")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_folders.cmake)
