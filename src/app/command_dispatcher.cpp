#include "app/command_dispatcher.h"

namespace korivane {

void CommandTable::add_sync(std::string name, SyncBody body)
{
    m_entries.insert_or_assign(std::move(name), Entry { std::move(body), nullptr });
}

void CommandTable::add_async(std::string name, AsyncBody body)
{
    m_entries.insert_or_assign(std::move(name), Entry { nullptr, std::move(body) });
}

bool CommandTable::handles(std::string_view command) const
{
    return m_entries.contains(command);
}

void CommandTable::dispatch(Invocation invocation, Responder responder, AppHandle& app)
{
    auto found = m_entries.find(invocation.command);
    if (found == m_entries.end()) {
        responder.reject(not_found_text(invocation.command));
        return;
    }
    if (found->second.sync) {
        responder.answer(found->second.sync(invocation, app));
        return;
    }
    found->second.async(std::move(invocation), std::move(responder), app);
}

std::string CommandTable::not_found_text(std::string_view command)
{
    return fmt::format("Command {} not found", command);
}

} // namespace korivane
