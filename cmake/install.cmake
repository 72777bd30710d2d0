# Installation and packaging, included at the end of the top-level
# CMakeLists.txt, once every target is known.
#
# Linux (cmake --install build/native [--prefix DIR]):
#   bin/                        relcomp, rellink, relaysim
#   lib/                        libovcore.so, the ovcore stand-in rellink uses
#   share/man/man1/             relcomp.1, rellink.1, relaysim.1
#   share/doc/relay_target/     the user's guide and its example projects
# Windows (cpack in a mingw build, see scripts/package-windows.sh): a zip with
#   relcomp.exe, rellink.exe    at the top
#   ovcore-standin/ovcore.dll   the stand-in, kept apart: the environment
#                               brings its own ovcore.dll
#   docs/                       the user's guide and its example projects
include(GNUInstallDirs)

if(WIN32)
  set(RELAY_INSTALL_BIN .)
  set(RELAY_INSTALL_STANDIN ovcore-standin)
  set(RELAY_INSTALL_DOC docs)
else()
  set(RELAY_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
  set(RELAY_INSTALL_STANDIN ${CMAKE_INSTALL_LIBDIR})
  set(RELAY_INSTALL_DOC ${CMAKE_INSTALL_DOCDIR})
endif()

foreach(program relcomp rellink relaysim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${RELAY_INSTALL_BIN})
  endif()
endforeach()

if(TARGET ovcore)
  if(WIN32)
    # The DLL alone: its import library is for building rellink only.
    install(FILES $<TARGET_FILE:ovcore> DESTINATION ${RELAY_INSTALL_STANDIN})
  else()
    install(TARGETS ovcore LIBRARY DESTINATION ${RELAY_INSTALL_STANDIN})
  endif()
endif()

# rellink finds the installed stand-in beside its own folder, whatever the
# prefix, without LD_LIBRARY_PATH.
if(TARGET rellink AND NOT WIN32)
  set_target_properties(rellink PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

if(NOT WIN32)
  file(GLOB RELAY_MAN_PAGES ${CMAKE_SOURCE_DIR}/docs/man/*.1)
  install(FILES ${RELAY_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

file(GLOB RELAY_GUIDE ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${RELAY_GUIDE} DESTINATION ${RELAY_INSTALL_DOC})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/examples DESTINATION ${RELAY_INSTALL_DOC})

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(RELAY_PACKAGE_SYSTEM win64)
  else()
    set(RELAY_PACKAGE_SYSTEM win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME relay-target)
  set(CPACK_PACKAGE_VENDOR "relay target package")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZUZOV2 compiler and dialogue module")
  set(CPACK_PACKAGE_FILE_NAME relay-target-${RELAY_PACKAGE_SYSTEM})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
