# Builds and installs share/man/man1/dirkwell.1.gz and
# share/doc/dirkwell/{copyright,changelog.gz}.
set(_docs ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_docs}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/dirkwell.1 ${_docs}/dirkwell.1 @ONLY)
foreach(_f changelog dirkwell.1)
  add_custom_command(OUTPUT ${_docs}/${_f}.gz
    COMMAND sh -c "gzip -9nc '${_docs}/${_f}' > '${_docs}/${_f}.gz'"
    DEPENDS ${_docs}/${_f} VERBATIM)
endforeach()
add_custom_target(dw_package_docs ALL DEPENDS ${_docs}/changelog.gz ${_docs}/dirkwell.1.gz)
install(FILES ${_docs}/dirkwell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${_docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dirkwell)
