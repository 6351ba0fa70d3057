#include "app/setup.h"

#include <system_error>

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

} // namespace

std::filesystem::path prepare_data_dir(Paths const& paths)
{
    auto dir = paths.data_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (paths.isolated_data_dir())
        LOG.info("[data] isolated data folder: {} (KORIVANE_DATA_DIR)", dir.string());
    return dir;
}

void setup_app(AppHandle& app, SetupContext const& context)
{
    start_panel_task(app);
    start_overlay_task(app, context.overlay_readiness);
    prepare_data_dir(context.paths);
}

} // namespace korivane
