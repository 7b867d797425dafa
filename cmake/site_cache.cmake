# SPDX-License-Identifier: ISC
# Writes SITE/build.js and SITE/service-worker.js from their templates, build.js.in beside
# TEMPLATE: the build's name, taken from the names and contents of the site's other files,
# so that two builds share a name exactly when they serve the same files, and written into
# the scripts that name their own build (the worker's); then every file but the service
# worker with its SHA-256, which the service worker checks each file against.
#   cmake -DSITE=folder -DTEMPLATE=service-worker.js.in -P site_cache.cmake
get_filename_component(templates ${TEMPLATE} DIRECTORY)
file(GLOB names RELATIVE ${SITE} LIST_DIRECTORIES false ${SITE}/*)
list(REMOVE_ITEM names service-worker.js build.js)
list(SORT names)
# A script that names its own build holds it in this line, which the build writes in. It is
# hashed as it stands before, so that the name does not depend on itself, and writing it in
# again over a name written before gives the same site.
set(own_build "const ownBuild = '[^']*';")
set(own_build_unnamed "const ownBuild = '@ZAZ2ADE_BUILD_ID@';")
set(listed "")
set(named "")
foreach(name IN LISTS names)
    if(name MATCHES "[.]js$")
        file(READ ${SITE}/${name} text)
        if(text MATCHES "${own_build}")
            string(REGEX REPLACE "${own_build}" "${own_build_unnamed}" text "${text}")
            list(APPEND named ${name})
            set(text_of_${name} "${text}")
        endif()
        string(SHA256 file_hash "${text}")
    else()
        file(SHA256 ${SITE}/${name} file_hash)
    endif()
    string(APPEND listed "${name} ${file_hash}\n")
endforeach()
string(SHA256 build_hash "${listed}")
string(SUBSTRING ${build_hash} 0 16 ZAZ2ADE_BUILD_ID)
configure_file(${templates}/build.js.in ${SITE}/build.js @ONLY)
foreach(name IN LISTS named)
    string(REPLACE "${own_build_unnamed}" "const ownBuild = '${ZAZ2ADE_BUILD_ID}';" text
           "${text_of_${name}}")
    file(READ ${SITE}/${name} standing)
    if(NOT standing STREQUAL text)
        file(WRITE ${SITE}/${name} "${text}")
    endif()
endforeach()

list(APPEND names build.js)
list(SORT names)
set(site_files "")
foreach(name IN LISTS names)
    file(SHA256 ${SITE}/${name} file_hash)
    string(APPEND site_files "    '${name}': '${file_hash}',\n")
endforeach()
set(ZAZ2ADE_SITE_FILES "${site_files}")
configure_file(${TEMPLATE} ${SITE}/service-worker.js @ONLY)
