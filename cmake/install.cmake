# Install rules of the library, its headers, its pkg-config file and its CMake
# package. Components: lib (the runtime library), dev (headers, the linker
# name, pkg-config and CMake files, documentation), tools (the command-line
# programs, see qmfv_install_tool), python (the Python package, installed by
# python/ when it is built).

install(TARGETS qmfv EXPORT qmfvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_SKIP
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS qmfv
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY)

# Every public header under include/ (qmfv.h, and qmfv.hpp when present) and
# the generated version header.
file(GLOB _qmfv_headers ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/*.hpp)
install(FILES ${_qmfv_headers} ${PROJECT_BINARY_DIR}/include/qmfv_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config file, relocatable: its prefix is found from its own folder.
file(RELATIVE_PATH QMFV_PC_PREFIX_REL /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qmfv.pc.in ${PROJECT_BINARY_DIR}/qmfv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qmfv.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package: find_package(qmfv CONFIG) -> qmfv::qmfv. A newer minor
# version satisfies a request for an older one of the same major version.
set(_qmfv_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/qmfv)
install(EXPORT qmfvTargets NAMESPACE qmfv:: DESTINATION ${_qmfv_cmakedir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qmfvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qmfvConfig.cmake INSTALL_DESTINATION ${_qmfv_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qmfvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qmfvConfig.cmake ${PROJECT_BINARY_DIR}/qmfvConfigVersion.cmake
        DESTINATION ${_qmfv_cmakedir} COMPONENT dev)

# Documentation: the README and the pages under docs/.
file(GLOB _qmfv_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_qmfv_docs}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
# The quickstart program of docs/quickstart.md, ready to compile.
install(FILES ${PROJECT_SOURCE_DIR}/docs/quickstart.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
