# The Debian package: `cpack -G DEB` in a build folder (after the build) writes
# corvane_<version>_<arch>.deb with what `cmake --install` installs, under /usr.
#
# The Depends field comes from the libraries the programs link: dpkg-shlibdeps (package
# dpkg-dev) maps each one to the Debian package that ships it, with its minimum version. tzdata is
# read at run time (New York's zone for the history window), not linked, so it is named here.
# cpack installs through the build tree's "preinstall" target, which would otherwise build every
# target (tests and benchmarks included) first; packaging follows a build, as `cmake --install`
# does, so it only collects what the build made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane Trader developers <maintainers@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trading client for IBKR and DXtrade accounts")
# The extended description; CPack puts the summary above it as the synopsis, so it must not
# repeat it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "corvane-cli prints the status, positions, orders and accounts of one\n"
    "brokerage account, as tables or JSON, for people and scripts; corvane-tui\n"
    "is a full-screen terminal that follows the account live and trades it\n"
    "with keys and hotkeys. Both reach Interactive Brokers through TWS or IB\n"
    "Gateway (TWS API socket) or a DXtrade web trading site (HTTPS and its\n"
    "push channel).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
# TLS to a DXtrade site checks its certificate against the system trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# /usr/share/doc/corvane: the copyright file, the changelog (a native package's changelog.gz) and
# the README, compressed as Debian policy asks of documentation.
set(corvane_doc_dir ${CMAKE_BINARY_DIR}/doc)
set(corvane_docs ${corvane_doc_dir}/changelog.gz ${corvane_doc_dir}/README.md.gz)
add_custom_command(OUTPUT ${corvane_docs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${corvane_doc_dir}
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/packaging/changelog ${corvane_doc_dir}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/README.md ${corvane_doc_dir}/README.md.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(corvane_docs ALL DEPENDS ${corvane_docs})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${corvane_docs} DESTINATION share/doc/corvane)
# A stripped install (the package's) also drops the compiler's .comment notes, as Debian's strip
# does.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program corvane-cli corvane-tui)
      execute_process(COMMAND objcopy --remove-section=.comment
                              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
]])
# Directories as Debian makes them (0755) whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
