# Cross build for arm64 Debian 12 (and Raspberry Pi OS bookworm, 64-bit) on an amd64
# Debian 12 machine: Debian's cross compiler (crossbuild-essential-arm64) against a
# sysroot, a folder of Debian 12's arm64 packages unpacked (scripts/package-arm64 makes
# one). Programs that run during the build (Qt's moc and rcc, wayland-scanner) are the
# build machine's own amd64 ones.
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake -DLUMIVANE_SYSROOT=DIR

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The sysroot: the cache variable, or the environment variable of the same name (which
# try_compile's inner projects, reading this file again, see as well).
if(NOT LUMIVANE_SYSROOT AND DEFINED ENV{LUMIVANE_SYSROOT})
  set(LUMIVANE_SYSROOT "$ENV{LUMIVANE_SYSROOT}")
endif()
if(NOT LUMIVANE_SYSROOT OR NOT EXISTS "${LUMIVANE_SYSROOT}/usr/include/aarch64-linux-gnu")
  message(FATAL_ERROR "LUMIVANE_SYSROOT must name a folder of unpacked arm64 packages "
    "(scripts/package-arm64 makes one), not '${LUMIVANE_SYSROOT}'")
endif()
set(LUMIVANE_SYSROOT "${LUMIVANE_SYSROOT}" CACHE PATH "Folder of Debian's arm64 packages, unpacked")
set(ENV{LUMIVANE_SYSROOT} "${LUMIVANE_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMIVANE_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${LUMIVANE_SYSROOT}")

# Libraries, headers and CMake packages from the sysroot only; programs from this machine.
set(CMAKE_FIND_ROOT_PATH "${LUMIVANE_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and puts the sysroot in front of their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMIVANE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${LUMIVANE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${LUMIVANE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's build tools from the build machine's Qt (qt6-base-dev-tools, amd64).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The libraries' own dependencies lie in both of the sysroot's library folders (the
# packages are unpacked, not merged into /usr as an installed system is).
foreach(dir lib usr/lib)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${LUMIVANE_SYSROOT}/${dir}/aarch64-linux-gnu")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${LUMIVANE_SYSROOT}/${dir}/aarch64-linux-gnu")
endforeach()
