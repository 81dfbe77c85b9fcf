# Every library comes from the system; scripts/packages.txt names the Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(simdjson REQUIRED)
find_package(tomlplusplus REQUIRED)

pkg_check_modules(archive REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(brotli REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(duktape REQUIRED IMPORTED_TARGET duktape)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(images REQUIRED IMPORTED_TARGET spng libjpeg libwebp libwebpdemux libwebpmux)
pkg_check_modules(openssl REQUIRED IMPORTED_TARGET openssl)
# Debian 12's own ngtcp2 (0.12) never frees a stream that the peer opened one way, so a phone that
# sends thousands of files would make the desktop grow without end. Asked of pkg-config at every
# configuration, so that a build folder made before the upgrade sees the new version.
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --modversion libngtcp2
  OUTPUT_VARIABLE ngtcp2_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(ngtcp2_version AND ngtcp2_version VERSION_LESS 1)
  message(FATAL_ERROR
    "The peer link needs ngtcp2 1.x, but found ${ngtcp2_version}. On Debian 12 it comes from the "
    "bookworm-backports suite, which scripts/test adds and installs it from.")
endif()
pkg_check_modules(quic REQUIRED IMPORTED_TARGET libngtcp2>=1 libngtcp2_crypto_gnutls>=1 gnutls)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(sqlite REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(yaml REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(zstd REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(zlib REQUIRED IMPORTED_TARGET zlib)

if(PELMORA_DESKTOP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus WebChannel WebEngineWidgets Widgets)
  # For the one window state that Qt has no flag for on X11.
  pkg_check_modules(xcb REQUIRED IMPORTED_TARGET xcb)
endif()
