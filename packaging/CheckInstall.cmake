# Installs the build into a fresh prefix and checks the tree: the programs, the man page, and with the
# windows the desktop entry, the icons and the AppStream metainfo; runs desktop-file-validate and
# appstreamcli on them when they are installed. Arguments: BUILD_DIR, PREFIX, APP_ID, GUI, VERSION.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

set(expected bin/sonavell-cli share/man/man1/sonavell-cli.1)
if(GUI)
  list(APPEND expected bin/sonavell share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
    share/icons/hicolor/scalable/apps/${APP_ID}.svg)
  foreach(size 16 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  endforeach()
endif()
set(missing)
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# The installed program runs from its new place.
execute_process(COMMAND ${PREFIX}/bin/sonavell-cli --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^sonavell-cli ${VERSION}")
  message(FATAL_ERROR "installed sonavell-cli --version gave ${rc}: ${out}")
endif()

# The man page names every option the program's help names.
execute_process(COMMAND ${PREFIX}/bin/sonavell-cli --help OUTPUT_VARIABLE help)
file(READ ${PREFIX}/share/man/man1/sonavell-cli.1 man)
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
foreach(option IN LISTS options)
  string(REPLACE "-" "\\-" roff "${option}")
  string(FIND "${man}" "${roff}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page does not mention ${option}, which sonavell-cli --help lists")
  endif()
endforeach()

if(GUI)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${PREFIX}/share/applications/${APP_ID}.desktop
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "desktop-file-validate: ${out}")
    endif()
  else()
    message(WARNING "desktop-file-validate is not installed; the desktop entry was not validated")
  endif()
  find_program(APPSTREAMCLI appstreamcli)
  if(APPSTREAMCLI)
    # validate-tree also checks that the metainfo's desktop entry and icon are installed beside it.
    execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --no-color ${PREFIX}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "appstreamcli validate-tree: ${out}")
    endif()
  else()
    message(WARNING "appstreamcli is not installed; the metainfo was not validated")
  endif()
endif()
