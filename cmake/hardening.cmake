# The compiler and linker flags Debian builds its packages with, from dpkg-buildflags with every
# hardening feature on: -D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat
# -Werror=format-security, -z relro -z now; executables stay position independent (PIE).
# Fortify needs optimisation, so only the optimised build types get them.
if(CORVANE_HARDENING AND NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardened build; "
                        "scripts/setup installs it, or configure with -DCORVANE_HARDENING=OFF")
  endif()
  set(corvane_hardening_flags "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder, so that -ffile-prefix-map maps it to "." in the debug data.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    set(corvane_${kind} "${value}")
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${corvane_CPPFLAGS} ${corvane_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${corvane_LDFLAGS}")
  # PIE is the compiler's default on Debian (deb_test checks it); -fPIC on the static libraries
  # would only make their thread-local data slower to reach.
  message(STATUS "Hardening flags: ${corvane_CPPFLAGS} ${corvane_CXXFLAGS} | ${corvane_LDFLAGS}")
endif()
