# cmake --install: the libraries, the public headers under include/kinetra/ (by layer
# folder, so installed code includes "win32/...", "com/...", "Kinetra/..." as the tree
# does), the programs, the system filter module beside libkinetra_dshow.so (where the
# runtime looks for it), a CMake package (find_package(Kinetra): Kinetra::KinetraRT,
# Kinetra::FilterModule, Kinetra::Win32, Kinetra::Win32UI, Kinetra::Com, Kinetra::Vcl,
# Kinetra::DShow) and kinetra.pc / kinetra-filtermodule.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(KINETRA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kinetra)
set(KINETRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kinetra)

target_include_directories(kinetra_win32 INTERFACE $<INSTALL_INTERFACE:${KINETRA_INSTALL_INCLUDEDIR}>)
set_target_properties(kinetra_win32 PROPERTIES EXPORT_NAME Win32)
set_target_properties(kinetra_win32_ui PROPERTIES EXPORT_NAME Win32UI)
set_target_properties(kinetra_com PROPERTIES EXPORT_NAME Com)
set_target_properties(kinetra_vcl PROPERTIES EXPORT_NAME Vcl)
set_target_properties(kinetra_dshow PROPERTIES EXPORT_NAME DShow)

install(TARGETS kinetra_win32 kinetra_win32_ui kinetra_com kinetra_vcl kinetra_dshow KinetraRT
                kinetra_filtermodule KinetraFilterModule
        EXPORT KinetraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kinetra_filters LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The designer host interfaces and the design plug-in it loads.
install(TARGETS kinetra_designer KinetraDesign LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kinetra-graph kinetra-graphedit kinetra-designer kinetra-player kinetra-demo kinetra-widgets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers: every header of the platform's layers and of the library. The window table is
# the window half's own record of Qt widgets and is not part of the interface.
foreach(layer win32 com vcl dshow)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${layer} DESTINATION ${KINETRA_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h" PATTERN "WindowTable.h" EXCLUDE)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/Kinetra DESTINATION ${KINETRA_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT KinetraTargets NAMESPACE Kinetra:: DESTINATION ${KINETRA_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KinetraConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KinetraConfig.cmake INSTALL_DESTINATION ${KINETRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KinetraConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KinetraConfig.cmake ${CMAKE_BINARY_DIR}/KinetraConfigVersion.cmake
        DESTINATION ${KINETRA_INSTALL_CMAKEDIR})

# The prefix relative to the .pc file, so that an installed tree can be moved.
file(RELATIVE_PATH KINETRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(pc kinetra kinetra-filtermodule)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
