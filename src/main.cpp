#include <spdlog/sinks/stdout_sinks.h>

#include "util/log.h"
#include "util/log_sinks.h"

namespace {
constexpr korivane::log::Target LOG { "korivane_backend_lib" };
}

int main()
{
    korivane::log::add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    LOG.info("[startup] Korivane {} started", KORIVANE_VERSION);
    return 0;
}
