# On a Mac, each of Tarnwick's windowed programs is an application bundle (Tarnwick.app, the wizard;
# TarnwickStation.app, the station), which Finder, the Dock and Gatekeeper know by its Info.plist and
# its icon.
#
#   tarnwick_macos_bundle(<target> NAME <name> EXECUTABLE <file> ID <bundle id> ICON <svg>
#                         [HELPERS <target>...])
#
# makes an executable target that bundle: Contents/MacOS/<file>, Contents/Info.plist from
# packaging/macos/Info.plist.in, Contents/Resources/<file>.icns rendered from the SVG the Linux desktop
# uses; each helper program is copied into Contents/MacOS beside it after every build. Elsewhere it does
# nothing, so a front end may call it unconditionally; except that with TARNWICK_MACOS_CHECK_DIR set it
# renders each bundle's Info.plist and icon into <dir>/<file>/ (target tarnwick_macos_check_files), for
# scripts/macos --check to check without a Mac.
#
# The version is project()'s, the copyright line LICENSE's. The icon is rendered from the SVG the Linux
# desktop uses, with rsvg-convert (librsvg) at 16 to 1024 pixels, and packed by packaging/macos/icns.py.
set(TARNWICK_MACOS_CHECK_DIR "" CACHE PATH
    "Render the macOS bundle's Info.plist and icon into this folder (for checking them without a Mac)")

if(NOT APPLE AND NOT TARNWICK_MACOS_CHECK_DIR)
    function(tarnwick_macos_bundle target)
    endfunction()
    return()
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TARNWICK_MACOS_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT TARNWICK_MACOS_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no Copyright line for the Info.plist")
endif()
string(REPLACE "&" "&amp;" TARNWICK_MACOS_COPYRIGHT "${TARNWICK_MACOS_COPYRIGHT}")
string(REPLACE "<" "&lt;" TARNWICK_MACOS_COPYRIGHT "${TARNWICK_MACOS_COPYRIGHT}")

# The oldest macOS the app runs on is the oldest the Qt it is built with supports, as Qt's "Qt for
# macOS" page gives it for each version. The binaries are compiled for the same version, so that the
# Info.plist's promise and the code agree; CMAKE_OSX_DEPLOYMENT_TARGET, when given, decides instead.
if(APPLE AND Qt6_VERSION VERSION_LESS 6.5)
    message(FATAL_ERROR "Tarnwick for macOS needs Qt 6.5 or later; this is Qt ${Qt6_VERSION}")
endif()
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.12)
    set(qt_minimum_macos 14.4)
elseif(Qt6_VERSION VERSION_GREATER_EQUAL 6.10)
    set(qt_minimum_macos 13.0)
elseif(Qt6_VERSION VERSION_GREATER_EQUAL 6.8)
    set(qt_minimum_macos 12.0)
else()
    set(qt_minimum_macos 11.0)
endif()
if(CMAKE_OSX_DEPLOYMENT_TARGET)
    if(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS qt_minimum_macos)
        message(WARNING "CMAKE_OSX_DEPLOYMENT_TARGET ${CMAKE_OSX_DEPLOYMENT_TARGET} is older than the "
                        "macOS ${qt_minimum_macos} that Qt ${Qt6_VERSION} needs")
    endif()
    set(TARNWICK_MACOS_MINIMUM ${CMAKE_OSX_DEPLOYMENT_TARGET})
else()
    set(TARNWICK_MACOS_MINIMUM ${qt_minimum_macos})
    if(APPLE)
        # Read when the build files are generated, for every target of the directories below.
        set(CMAKE_OSX_DEPLOYMENT_TARGET ${TARNWICK_MACOS_MINIMUM})
    endif()
endif()
message(STATUS "macOS bundle: version ${PROJECT_VERSION}, macOS ${TARNWICK_MACOS_MINIMUM} or later")

find_program(TARNWICK_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Rules in the caller's directory: a bundle's resources must be made where its target is. The
# Info.plist's @TARNWICK_MACOS_...@ values are the caller's variables.
function(_tarnwick_macos_files plist icon svg)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in ${plist} @ONLY)

    set(writer ${PROJECT_SOURCE_DIR}/packaging/macos/icns.py)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/macos-icon-${TARNWICK_MACOS_EXECUTABLE})
    set(renders)
    foreach(pixels 16 32 64 128 256 512 1024)
        list(APPEND renders
            COMMAND ${TARNWICK_RSVG_CONVERT} --width ${pixels} --height ${pixels} --output ${pixels}.png ${svg})
    endforeach()
    add_custom_command(OUTPUT ${icon}
        ${renders}
        COMMAND ${Python3_EXECUTABLE} ${writer} write ${icon} ${work}
        DEPENDS ${svg} ${writer}
        WORKING_DIRECTORY ${work}
        COMMENT "Rendering the macOS icon ${TARNWICK_MACOS_ICON}"
        VERBATIM)
    file(MAKE_DIRECTORY ${work})
endfunction()

function(tarnwick_macos_bundle target)
    cmake_parse_arguments(B "" "NAME;EXECUTABLE;ID;ICON" "HELPERS" ${ARGN})
    foreach(argument NAME EXECUTABLE ID ICON)
        if(NOT B_${argument})
            message(FATAL_ERROR "tarnwick_macos_bundle(${target}): ${argument} is missing")
        endif()
    endforeach()
    set(TARNWICK_MACOS_NAME ${B_NAME})
    set(TARNWICK_MACOS_EXECUTABLE ${B_EXECUTABLE})
    set(TARNWICK_MACOS_BUNDLE_ID ${B_ID})
    set(TARNWICK_MACOS_ICON ${B_EXECUTABLE}.icns)
    if(NOT APPLE)
        set(out ${TARNWICK_MACOS_CHECK_DIR}/${B_EXECUTABLE})
        file(MAKE_DIRECTORY ${out})
        _tarnwick_macos_files(${out}/Info.plist ${out}/${TARNWICK_MACOS_ICON} ${B_ICON})
        add_custom_target(tarnwick_macos_check_${target} DEPENDS ${out}/${TARNWICK_MACOS_ICON})
        if(NOT TARGET tarnwick_macos_check_files)
            add_custom_target(tarnwick_macos_check_files)
        endif()
        add_dependencies(tarnwick_macos_check_files tarnwick_macos_check_${target})
        return()
    endif()

    set(plist ${CMAKE_CURRENT_BINARY_DIR}/${target}-Info.plist)
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/${TARNWICK_MACOS_ICON})
    _tarnwick_macos_files(${plist} ${icon} ${B_ICON})
    target_sources(${target} PRIVATE ${icon})
    set_source_files_properties(${icon} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(${target} PROPERTIES
        MACOSX_BUNDLE ON
        OUTPUT_NAME ${TARNWICK_MACOS_EXECUTABLE}
        MACOSX_BUNDLE_INFO_PLIST ${plist})
    # The command-line tool lives in the bundle too, where macdeployqt gives it the bundle's Qt.
    foreach(helper IN LISTS B_HELPERS)
        add_dependencies(${target} ${helper})
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${helper}> $<TARGET_BUNDLE_CONTENT_DIR:${target}>/MacOS/
            VERBATIM)
    endforeach()
endfunction()
