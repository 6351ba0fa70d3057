/*
 * Writes the screenshot reply as JSON, driven by its json_record description.
 */
#include "capture/capture_result.h"

namespace korivane {

void write_capture_result(std::string& out, CaptureResult const& result)
{
    json::append_compact(out, result);
}

} // namespace korivane
