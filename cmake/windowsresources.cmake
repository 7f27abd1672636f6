# Windows programs carry the application's icon and a version resource, so that Explorer, the taskbar
# and a file's Properties show Tarnwick as a Windows program, not an anonymous executable.
#
#   tarnwick_add_windows_resources(<target> DESCRIPTION <text> [ICON <svg>])
#
# adds them to an executable target; on other platforms it does nothing, so a front end may call it
# unconditionally. The version is the project's (project(... VERSION)); the copyright line and the
# publisher's name are LICENSE's. The icon is rendered from the SVG the Linux desktop uses (the
# updater's, or the one ICON names: the station has its own), once per build, with rsvg-convert
# (librsvg2-bin) and icotool (icoutils).
if(NOT WIN32)
    function(tarnwick_add_windows_resources target)
    endfunction()
    return()
endif()

enable_language(RC)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TARNWICK_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT TARNWICK_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no Copyright line for the version resource")
endif()
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" TARNWICK_PUBLISHER "${TARNWICK_COPYRIGHT}")

find_program(TARNWICK_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TARNWICK_ICOTOOL icotool REQUIRED)

# Windows picks the size it needs from the icon file: 16 to 48 pixels for lists and title bars, 256
# for Explorer's large views (stored as PNG, which Windows reads since Vista).
# An .ico rendered from an SVG, made by the target <name>.
function(_tarnwick_windows_icon name svg ico)
    set(work ${CMAKE_BINARY_DIR}/windows/${name})
    set(icon_pngs)
    set(icon_commands)
    foreach(size 16 24 32 48 64 256)
        list(APPEND icon_pngs ${size}.png)
        list(APPEND icon_commands
            COMMAND ${TARNWICK_RSVG_CONVERT} --width ${size} --height ${size} --output ${size}.png ${svg})
    endforeach()
    list(REMOVE_ITEM icon_pngs 256.png)
    add_custom_command(OUTPUT ${ico}
        ${icon_commands}
        COMMAND ${TARNWICK_ICOTOOL} --create --output ${ico} ${icon_pngs} --raw=256.png
        DEPENDS ${svg}
        WORKING_DIRECTORY ${work}
        COMMENT "Rendering the Windows icon ${ico}"
        VERBATIM)
    file(MAKE_DIRECTORY ${work})
    add_custom_target(${name} DEPENDS ${ico})
endfunction()

set(TARNWICK_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows/tarnwick.ico)
_tarnwick_windows_icon(tarnwick_windows_icon ${PROJECT_SOURCE_DIR}/packaging/linux/tarnwick.svg
                       ${TARNWICK_WINDOWS_ICON})

# What the installer states about the program it installs, from the same places.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/buildinfo.nsh.in
    ${CMAKE_BINARY_DIR}/windows/buildinfo.nsh @ONLY)

function(tarnwick_add_windows_resources target)
    cmake_parse_arguments(R "" "DESCRIPTION;ICON" "" ${ARGN})
    if(NOT R_DESCRIPTION)
        message(FATAL_ERROR "tarnwick_add_windows_resources(${target}): DESCRIPTION is missing")
    endif()
    get_target_property(file_name ${target} OUTPUT_NAME)
    if(NOT file_name)
        set(file_name ${target})
    endif()
    set(RC_FILE_DESCRIPTION "${R_DESCRIPTION}")
    set(RC_INTERNAL_NAME ${file_name})
    set(RC_ORIGINAL_FILENAME ${file_name}.exe)
    set(RC_ICON ${TARNWICK_WINDOWS_ICON})
    set(icon_target tarnwick_windows_icon)
    if(R_ICON)
        set(RC_ICON ${CMAKE_BINARY_DIR}/windows/${file_name}.ico)
        set(icon_target ${target}_windows_icon)
        _tarnwick_windows_icon(${icon_target} ${R_ICON} ${RC_ICON})
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/resources.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${RC_ICON})
    add_dependencies(${target} ${icon_target})
endfunction()
