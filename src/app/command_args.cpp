#include "app/command_args.h"

namespace korivane {

Result<json::Value const*> command_argument(json::Value const& args, std::string_view command,
                                            std::string_view key)
{
    if (args.is_object()) {
        if (auto found = args.find(key); found != args.end())
            return &*found;
    }
    return fail("command {} missing required key {}", command, key);
}

} // namespace korivane
