# Installs the build into a fresh prefix and checks that a desktop finds the program there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()

foreach(path
        bin/brackenhue bin/brackenhue-cli
        lib/brackenhue/brackenhue lib/brackenhue/brackenhue-cli
        lib/brackenhue/HAND-M.CUR lib/brackenhue/drag.ico
        share/applications/brackenhue.desktop
        share/icons/hicolor/256x256/apps/brackenhue.png
        share/man/man1/brackenhue.1 share/man/man1/brackenhue-cli.1
        share/bash-completion/completions/brackenhue-cli)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(GLOB samples "${PREFIX}/lib/brackenhue/Samples/*.mp3")
list(LENGTH samples count)
if(count LESS 1)
    message(FATAL_ERROR "no sample files installed")
endif()

# The link in bin/ runs the program from its program folder.
execute_process(COMMAND "${PREFIX}/bin/brackenhue-cli" --version
                RESULT_VARIABLE failed OUTPUT_VARIABLE version)
if(failed OR NOT version MATCHES "brackenhue-cli")
    message(FATAL_ERROR "the installed brackenhue-cli does not run: ${version}")
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/brackenhue.desktop"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE problems ERROR_VARIABLE problems)
    if(failed)
        message(FATAL_ERROR "the desktop entry is not valid: ${problems}")
    endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
