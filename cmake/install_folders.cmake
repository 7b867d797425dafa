# SPDX-License-Identifier: ISC
# Run twice by the install rules, first before anything is installed and then after it all.
# A folder that installing makes takes the installer's umask whatever CMake is told of its
# permissions, so under umask 077 the manual and the completion would be hidden from every
# other user. The first run notes which of the folders are missing; the second makes those
# 0755, and leaves the folders that were there before as they were.
set(zaz2ade_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(NOT DEFINED zaz2ade_folders_made)
    set(zaz2ade_folders_made "")
    foreach(folder IN LISTS zaz2ade_folders)
        if(NOT EXISTS "${zaz2ade_root}/${folder}")
            list(APPEND zaz2ade_folders_made "${folder}")
        endif()
    endforeach()
else()
    foreach(folder IN LISTS zaz2ade_folders_made)
        file(CHMOD "${zaz2ade_root}/${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    unset(zaz2ade_folders_made)
endif()
