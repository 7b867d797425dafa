# SPDX-License-Identifier: ISC
# Writes SITE/build.js and SITE/service-worker.js from their templates, build.js.in beside
# TEMPLATE: the build's name, taken from the names and contents of the site's other files,
# so that two builds share a name exactly when they serve the same files; then every file
# but the service worker with its SHA-256, which the service worker checks each file against.
#   cmake -DSITE=folder -DTEMPLATE=service-worker.js.in -P site_cache.cmake
get_filename_component(templates ${TEMPLATE} DIRECTORY)
file(GLOB names RELATIVE ${SITE} LIST_DIRECTORIES false ${SITE}/*)
list(REMOVE_ITEM names service-worker.js build.js)
list(SORT names)
set(listed "")
foreach(name IN LISTS names)
    file(SHA256 ${SITE}/${name} file_hash)
    string(APPEND listed "${name} ${file_hash}\n")
endforeach()
string(SHA256 build_hash "${listed}")
string(SUBSTRING ${build_hash} 0 16 ZAZ2ADE_BUILD_ID)
configure_file(${templates}/build.js.in ${SITE}/build.js @ONLY)

list(APPEND names build.js)
list(SORT names)
set(site_files "")
foreach(name IN LISTS names)
    file(SHA256 ${SITE}/${name} file_hash)
    string(APPEND site_files "    '${name}': '${file_hash}',\n")
endforeach()
set(ZAZ2ADE_SITE_FILES "${site_files}")
configure_file(${TEMPLATE} ${SITE}/service-worker.js @ONLY)
