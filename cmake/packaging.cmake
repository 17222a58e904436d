# Debian packages with CPack (cpack -G DEB in the build folder):
#   libqmfv<major>  the shared library (component lib)
#   libqmfv-dev     headers, linker name, pkg-config and CMake files, docs (dev)
#   qmfv-tools      the command-line programs (tools)
#   python3-qmfv    the Python package (python), made only when python/
#                   installs files into that component.
set(CPACK_PACKAGE_NAME qmfv)
set(CPACK_PACKAGE_VENDOR "qmfv developers")
set(CPACK_PACKAGE_CONTACT "qmfv developers <qmfv@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Run-time dependencies are read from the binaries by dpkg-shlibdeps; the
# library package also gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tools link the library of the lib package, not a system one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(_qmfv_libpkg libqmfv${PROJECT_VERSION_MAJOR})
set(_qmfv_exact "${_qmfv_libpkg} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${_qmfv_libpkg})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqmfv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_qmfv_exact}, libsqlite3-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qmfv-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_qmfv_exact}")
# qmfv eval and qmfvdemo draw the DET picture with gnuplot when it is there.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qmfv)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${_qmfv_exact}")

include(CPack)
cpack_add_component(lib DISPLAY_NAME "qmfv library"
  DESCRIPTION "The finger-vein engine shared library.")
cpack_add_component(dev DISPLAY_NAME "qmfv development files" DEPENDS lib
  DESCRIPTION "Headers, pkg-config and CMake package files and documentation of the finger-vein engine.")
cpack_add_component(tools DISPLAY_NAME "qmfv tools" DEPENDS lib
  DESCRIPTION "Command-line programs of the finger-vein engine.")
cpack_add_component(python DISPLAY_NAME "qmfv Python package" DEPENDS lib
  DESCRIPTION "Python bindings of the finger-vein engine.")
