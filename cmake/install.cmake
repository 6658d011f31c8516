# Installation: the library with its SONAME, the public headers, a CMake
# package (find_package(kavor) gives kavor::kavor, and kavor::kavor_cpp when
# the C++ API is built), pkg-config files (kavor, and kavor_cpp for the C++
# API) generated from templates, and kavor-fit with its manual page.
include(CMakePackageConfigHelpers)

set(_targets kavor)
if(KAVOR_BUILD_CPP)
  list(APPEND _targets kavor_cpp)
endif()
install(TARGETS ${_targets} EXPORT kavorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kavor.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(KAVOR_BUILD_CPP)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kavor
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(KAVOR_BUILD_TOOL)
  install(TARGETS kavor-fit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KAVOR_FIT_MAN_PAGE}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(KAVOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kavor)
install(EXPORT kavorTargets NAMESPACE kavor:: DESTINATION ${KAVOR_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kavorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavorConfig.cmake
  INSTALL_DESTINATION ${KAVOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavorConfig.cmake
  ${PROJECT_BINARY_DIR}/kavorConfigVersion.cmake
  DESTINATION ${KAVOR_CMAKE_DIR})

# The pkg-config file locates the prefix from its own folder, so it stays
# right when the install prefix is chosen at install time (cmake --install
# --prefix) or the tree is moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KAVOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(KAVOR_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kavor.pc.in
  ${PROJECT_BINARY_DIR}/kavor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavor.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# kavor_cpp.pc: the C++ API (a static library over libkavor), which needs
# C++20 of the compiler that includes its headers.
if(KAVOR_BUILD_CPP)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kavor_cpp.pc.in
    ${PROJECT_BINARY_DIR}/kavor_cpp.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kavor_cpp.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
