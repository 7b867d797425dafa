# SPDX-License-Identifier: ISC
# Writes SITE/service-worker.js from TEMPLATE: the list of the site's other files, and a
# name for their cache taken from their names and contents, so that two builds share a
# cache exactly when they serve the same files.
#   cmake -DSITE=folder -DTEMPLATE=service-worker.js.in -P site_cache.cmake
file(GLOB names RELATIVE ${SITE} LIST_DIRECTORIES false ${SITE}/*)
list(REMOVE_ITEM names service-worker.js)
list(SORT names)
set(listed "")
set(site_files "")
foreach(name IN LISTS names)
    file(SHA256 ${SITE}/${name} file_hash)
    string(APPEND listed "${name} ${file_hash}\n")
    string(APPEND site_files "    '${name}',\n")
endforeach()
string(SHA256 site_hash "${listed}")
string(SUBSTRING ${site_hash} 0 16 ZAZ2ADE_SITE_HASH)
set(ZAZ2ADE_SITE_FILES "${site_files}")
configure_file(${TEMPLATE} ${SITE}/service-worker.js @ONLY)
