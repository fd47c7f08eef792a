# The search provider's program and the files that make GNOME Shell,
# KRunner and D-Bus find it. A copy of the D-Bus service file in the build
# tree (share/dbus-1/services) starts the provider built here, for tests.
set(_svc app.dirkwell.Dirkwell.SearchProvider.service)
set(DW_PROVIDER_EXEC $<TARGET_FILE:dirkwell-search-provider>)
configure_file(${PROJECT_SOURCE_DIR}/packaging/search/${_svc}.in ${PROJECT_BINARY_DIR}/packaging/${_svc}.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/share/dbus-1/services/${_svc}
  INPUT ${PROJECT_BINARY_DIR}/packaging/${_svc}.in)
configure_file(${PROJECT_SOURCE_DIR}/packaging/search/dirkwell.desktop.in ${PROJECT_BINARY_DIR}/packaging/dirkwell.desktop
  @ONLY)

if(DIRKWELL_INSTALL)
  install(TARGETS dirkwell-search-provider RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/dirkwell)
  install(FILES packaging/search/app.dirkwell.Dirkwell.SearchProvider.ini
    DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/search-providers)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/dirkwell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/krunner/dbusplugins)
  # Written at install time: the program's path depends on the prefix the
  # installation (or the package) uses, not the one configured.
  install(CODE "
    set(DW_PROVIDER_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/dirkwell/dirkwell-search-provider\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/search/${_svc}.in\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${_svc}\" @ONLY)
  ")
endif()
