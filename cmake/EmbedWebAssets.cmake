# The web pages, built by Vite into ui/dist, are compressed with Brotli into a generated C++ table
# that the window shell serves. The pages must be built before CMake runs (scripts/build does it).
set(KORIVANE_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
if(NOT EXISTS ${KORIVANE_UI_DIST}/index.html OR NOT EXISTS ${KORIVANE_UI_DIST}/overlay.html)
    message(FATAL_ERROR
        "The web pages are not built: ${KORIVANE_UI_DIST} lacks index.html or overlay.html.\n"
        "Run scripts/build, or `npm ci && npm run build` in ui/.")
endif()
file(GLOB_RECURSE KORIVANE_UI_FILES CONFIGURE_DEPENDS ${KORIVANE_UI_DIST}/*)

add_executable(korivane_embed_web_files ${CMAKE_SOURCE_DIR}/cmake/embed_web_files.cpp)
target_link_libraries(korivane_embed_web_files PRIVATE PkgConfig::KV_BROTLI)

set(KORIVANE_WEB_FILES_SOURCE ${CMAKE_BINARY_DIR}/generated/web_files.cpp)
add_custom_command(
    OUTPUT ${KORIVANE_WEB_FILES_SOURCE}
    COMMAND korivane_embed_web_files ${KORIVANE_UI_DIST} ${KORIVANE_WEB_FILES_SOURCE}
    DEPENDS korivane_embed_web_files ${KORIVANE_UI_FILES}
    COMMENT "Embedding the web pages"
    VERBATIM)
