# tarnwick_check_layer_includes(LAYER ALLOWED): stops configuring when a file under
# src/LAYER includes a project header ("folder/file.h") from a folder not in ALLOWED,
# so that a layer never reaches up into the layers built on it.
function(tarnwick_check_layer_includes layer allowed)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/src/${layer}/*.h ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([a-z]+)/.*$" "\\1" folder "${line}")
            if(NOT folder IN_LIST allowed)
                file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
                message(FATAL_ERROR "${shown} is in src/${layer} and includes ${folder}/: "
                    "src/${layer} may include only ${allowed}")
            endif()
        endforeach()
    endforeach()
endfunction()
