# Libraries from Debian packages (scripts/packages.txt). Grouped by the targets that may use them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# Only OpenCV's core and imgproc are installed (their -dev packages ship no CMake package file).
find_path(KV_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(KV_OPENCV_CORE opencv_core REQUIRED)
find_library(KV_OPENCV_IMGPROC opencv_imgproc REQUIRED)
add_library(korivane_opencv INTERFACE)
target_include_directories(korivane_opencv SYSTEM INTERFACE ${KV_OPENCV_INCLUDE_DIR})
target_link_libraries(korivane_opencv INTERFACE ${KV_OPENCV_CORE} ${KV_OPENCV_IMGPROC})

pkg_check_modules(KV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KV_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(KV_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(KV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(KV_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(KV_PNG REQUIRED IMPORTED_TARGET libpng)
# stb_image (libstb-dev, built as a shared library by Debian) decodes BMP only.
pkg_check_modules(KV_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(KV_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
pkg_check_modules(KV_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

pkg_check_modules(KV_X11 REQUIRED IMPORTED_TARGET x11 xrandr xi xext xfixes xres)
pkg_check_modules(KV_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(KV_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(KV_SECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0)
pkg_check_modules(KV_PULSE REQUIRED IMPORTED_TARGET libpulse-simple)
find_library(KV_ESPEAK_NG espeak-ng REQUIRED)
# Tesseract runs on OpenMP (GCC's libgomp, which the compiler driver finds by itself); we switch its
# parallel regions off from our OCR threads.
set(KV_GOMP gomp)

pkg_check_modules(KV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# The core: portable logic, no desktop toolkit.
add_library(korivane_core_deps INTERFACE)
target_link_libraries(korivane_core_deps INTERFACE
    Threads::Threads nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
    PkgConfig::KV_CURL PkgConfig::KV_PCRE2 PkgConfig::KV_ICU PkgConfig::KV_SODIUM
    PkgConfig::KV_TURBOJPEG PkgConfig::KV_PNG PkgConfig::KV_STB PkgConfig::KV_FREETYPE PkgConfig::KV_BROTLI
    korivane_opencv)
target_compile_definitions(korivane_core_deps INTERFACE SPDLOG_FMT_EXTERNAL PCRE2_CODE_UNIT_WIDTH=8)

# The Linux platform layer: X11, AT-SPI2, Tesseract, espeak-ng, libsecret, GIO.
add_library(korivane_linux_deps INTERFACE)
target_link_libraries(korivane_linux_deps INTERFACE
    PkgConfig::KV_X11 PkgConfig::KV_ATSPI PkgConfig::KV_TESSERACT PkgConfig::KV_SECRET
    PkgConfig::KV_PULSE ${KV_ESPEAK_NG} ${KV_GOMP})

# The window shell: GTK3 + WebKitGTK.
add_library(korivane_shell_deps INTERFACE)
target_link_libraries(korivane_shell_deps INTERFACE PkgConfig::KV_GTK)
