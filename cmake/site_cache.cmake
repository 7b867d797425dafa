# SPDX-License-Identifier: ISC
# Names the site's build, from the names and contents of its files but the service worker,
# so that two builds share a name exactly when they serve the same files, and writes it into
# the scripts that name their own build (the page's offline.js and worker.js); then writes
# SITE/service-worker.js from TEMPLATE with the name and every other file's SHA-256, which
# the service worker checks each file against.
#   cmake -DSITE=folder -DTEMPLATE=service-worker.js.in -P site_cache.cmake
file(GLOB names RELATIVE ${SITE} LIST_DIRECTORIES false ${SITE}/*)
list(REMOVE_ITEM names service-worker.js)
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
foreach(name IN LISTS named)
    string(REPLACE "${own_build_unnamed}" "const ownBuild = '${ZAZ2ADE_BUILD_ID}';" text
           "${text_of_${name}}")
    file(READ ${SITE}/${name} standing)
    if(NOT standing STREQUAL text)
        file(WRITE ${SITE}/${name} "${text}")
    endif()
endforeach()

set(site_files "")
foreach(name IN LISTS names)
    file(SHA256 ${SITE}/${name} file_hash)
    string(APPEND site_files "    '${name}': '${file_hash}',\n")
endforeach()
set(ZAZ2ADE_SITE_FILES "${site_files}")
configure_file(${TEMPLATE} ${SITE}/service-worker.js @ONLY)
