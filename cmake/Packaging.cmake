# Installation and packages. One build gives two layouts:
#
#  - the portable folder, install component "portable": what `cmake --install build
#    --prefix DIR` lays out and what the .tar.gz holds. The program with an example
#    opt.ini beside it whose relative paths name the bundled pictures and music, and
#    start.sh, which runs the program from its own folder so that those paths hold
#    wherever the folder lies and wherever it is started from.
#  - the Debian package, install component "deb", installed only by CPack's DEB
#    generator: the program under /usr/lib/lumivane with an example opt.ini whose
#    absolute paths name the pictures and music under /usr/share/lumivane, and the
#    launcher /usr/bin/lumivane, which runs a copy of the program in the user's own
#    data folder (see packaging/lumivane).

include(GNUInstallDirs)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/lumivane CACHE PATH "Folder the portable layout is installed into" FORCE)
endif()

set(LUMIVANE_APP_ID io.github.lumivane.Lumivane)
set(LUMIVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(LUMIVANE_DEB_DATA_DIR /usr/share/lumivane)

# The example settings: GBK text with CR LF line ends, forward order, 5 s between slides.
# "正序" (forward) is written as its GBK bytes.
string(ASCII 213 253 208 242 lumivane_forward_gbk)
function(lumivane_example_ini output demo_prefix)
  file(CONFIGURE OUTPUT ${output}
    CONTENT "[canshu]\nbiaozhi=${lumivane_forward_gbk}\ndaojs=5\nmusicpath=${demo_prefix}music.mp3\nqiehuan=5\npicpath=${demo_prefix}pictures\n"
    @ONLY NEWLINE_STYLE CRLF)
endfunction()
lumivane_example_ini(${PROJECT_BINARY_DIR}/packaging/portable/opt.ini "")
lumivane_example_ini(${PROJECT_BINARY_DIR}/packaging/deb/opt.ini "${LUMIVANE_DEB_DATA_DIR}/")

# --- portable folder -------------------------------------------------------------------

install(TARGETS lumivane RUNTIME DESTINATION . COMPONENT portable)
install(FILES ${PROJECT_BINARY_DIR}/packaging/portable/opt.ini DESTINATION . COMPONENT portable)
install(PROGRAMS ${LUMIVANE_PACKAGING_DIR}/start.sh DESTINATION . COMPONENT portable)
install(FILES ${PROJECT_SOURCE_DIR}/assets/music.mp3 ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION . COMPONENT portable)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/pictures DESTINATION . COMPONENT portable
  FILES_MATCHING PATTERN "*.jpg")

# --- Debian package (paths below /usr) --------------------------------------------------

install(TARGETS lumivane RUNTIME DESTINATION lib/lumivane COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/deb/opt.ini DESTINATION lib/lumivane
  COMPONENT deb EXCLUDE_FROM_ALL)
install(PROGRAMS ${LUMIVANE_PACKAGING_DIR}/lumivane DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/assets/music.mp3 DESTINATION share/lumivane
  COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/pictures DESTINATION share/lumivane
  COMPONENT deb EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.jpg")
install(FILES ${LUMIVANE_PACKAGING_DIR}/${LUMIVANE_APP_ID}.desktop DESTINATION share/applications
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${LUMIVANE_PACKAGING_DIR}/${LUMIVANE_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${LUMIVANE_PACKAGING_DIR}/${LUMIVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${LUMIVANE_PACKAGING_DIR}/lumivane.service DESTINATION lib/systemd/user
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${LUMIVANE_PACKAGING_DIR}/copyright
  DESTINATION share/doc/lumivane COMPONENT deb EXCLUDE_FROM_ALL)

# Debian wants the changelog and the manual page compressed, without a time stamp in
# the gzip header so that the package comes out the same from the same sources.
file(STRINGS ${LUMIVANE_PACKAGING_DIR}/changelog lumivane_changelog_top LIMIT_COUNT 1)
if(NOT lumivane_changelog_top MATCHES "^lumivane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for ${PROJECT_VERSION}")
endif()
find_program(LUMIVANE_GZIP gzip REQUIRED)
foreach(doc changelog lumivane.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/deb/${doc}.gz
    COMMAND ${LUMIVANE_GZIP} -9 -n -c ${LUMIVANE_PACKAGING_DIR}/${doc} > ${PROJECT_BINARY_DIR}/packaging/deb/${doc}.gz
    DEPENDS ${LUMIVANE_PACKAGING_DIR}/${doc}
    VERBATIM)
endforeach()
add_custom_target(lumivane_package_docs ALL DEPENDS
  ${PROJECT_BINARY_DIR}/packaging/deb/changelog.gz ${PROJECT_BINARY_DIR}/packaging/deb/lumivane.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/deb/changelog.gz DESTINATION share/doc/lumivane
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/deb/lumivane.1.gz DESTINATION share/man/man1
  COMPONENT deb EXCLUDE_FROM_ALL)

# --- CPack -------------------------------------------------------------------------------

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "The Lumivane developers")
set(CPACK_PACKAGE_CONTACT "Lumivane developers <lumivane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen picture slideshow with background music")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

# The archive: one folder of that name, unpacked anywhere writable it runs as it is.
set(LUMIVANE_ARCHIVE_NAME lumivane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build (cmake/aarch64-linux-gnu.cmake) makes the package of the target's Debian
# architecture; dpkg-shlibdeps reads the target's libraries in the sysroot, and finds
# their packages and symbols files through the dpkg database that scripts/package-arm64
# writes there (set for cpack in packaging/CPackProjectConfig.cmake.in).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
    ${CMAKE_SYSROOT}/lib)
  set(LUMIVANE_DPKG_ADMINDIR ${CMAKE_SYSROOT}/var/lib/dpkg)
  if(NOT EXISTS ${LUMIVANE_DPKG_ADMINDIR}/info/format)
    message(WARNING "${CMAKE_SYSROOT} has no dpkg database of its own for dpkg-shlibdeps: "
      "the DEB package will not build (make the sysroot with scripts/package-arm64)")
  endif()
endif()
# Loaded at run time, so dpkg-shlibdeps cannot see them: GStreamer's mp3 parser and
# decoder (good) and its PulseAudio sink, playbin itself (base), the CJK font, Qt's own
# Chinese texts; for the clips, the MP4 and Matroska demuxers and the VP8/VP9 decoders
# (good) and libav's H.264 and HEVC decoders (libav). Qt's xcb platform plug-in lies in libqt6gui6 on Debian 12, which the
# shared libraries already bring.
# The Wayland idle inhibit reaches Qt's Wayland connection through Qt's platform native
# interface, which is private API: the package holds to the Qt it was built with, as
# Debian's own packages do (qt6-base-abi).
find_package(Qt6 REQUIRED COMPONENTS Gui)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio, fonts-noto-cjk, qt6-translations-l10n, qt6-base-abi (= ${Qt6Gui_VERSION})")
# Qt's Wayland platform plug-in: without it the program runs through Xwayland, where the
# compositor's idle daemon may blank the screen during the show.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# Hardware video decoders, which playbin takes by their rank where they work: VA-API on PCs,
# the V4L2 stateless decoders of boards (the Raspberry Pi 5's HEVC) in plugins-bad.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-vaapi, gstreamer1.0-plugins-bad")
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumivane covers the screen with one borderless window and shows the JPEG
pictures of one folder one after another, each fitted and centred, while it
loops one music file; PNG, WebP, HEIC and AVIF pictures too when its settings
file asks for them. It follows the folder as pictures come and go and is
made to run unattended for days in a shop window, a hall or a reception.

Each user runs a copy of the program of their own, so that its settings
file, opt.ini, lies beside it and the settings dialog can write it. A
desktop entry, AppStream metadata and a systemd user unit for kiosk
sessions come with it.")

# Each generator installs its own component (packaging/CPackProjectConfig.cmake.in).
configure_file(${LUMIVANE_PACKAGING_DIR}/CPackProjectConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
