/*
 * Turns a press in the watched process into a role, a label and a container key, and keeps the
 * outcome for later questions. A press is first counted, which marks the current click as pending
 * and hands out a ticket with its sequence and generation. The describer's worker thread takes the
 * ticket from its queue, asks the describe function about the point and hands ticket and answer
 * back to the state. The state compares the ticket with its own numbers, so an answer that comes
 * after a reset is dropped and one for an older click reaches only the history.
 */
#include "tracking/last_click.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::last_click::imp" };
constexpr std::size_t MAX_CLIMB = 4;

// A missing name and a name of blanks both come out empty, so callers need a single test for "has
// no name".
std::string trimmed(std::optional<std::string> const& text)
{
    return text ? std::string(unicode::trim(*text)) : std::string();
}

// A surface laid over the application for a moment: a popup menu, or a window that is neither an
// application's frame nor a dialog (the accessibility bus gives the own windows of open menus,
// lists and tooltips the role "window"). The point may land on the surface between its items.
bool is_popup_layer(A11yProperties const& properties)
{
    return properties.class_name &&
           (*properties.class_name == "popup menu" || *properties.class_name == "window");
}

// Answers the area only when the point lies inside. With inclusive edges left 10 and right 19 the
// width is 10: x 19 is inside, x 20 is not.
std::optional<std::int64_t> area_holding(A11yProperties const& properties, Point point)
{
    if (!properties.bounds)
        return std::nullopt;
    // The port's edges are inclusive; a rectangle's right and bottom are one past them.
    auto const& b = *properties.bounds;
    // Widened to 64 bits before the addition, so an edge at the largest 32-bit value does not
    // overflow, nor does the product of two ordinary sides.
    std::int64_t const right = std::int64_t { b.right } + 1;
    std::int64_t const bottom = std::int64_t { b.bottom } + 1;
    if (!(b.left <= point.x && point.x < right && b.top <= point.y && point.y < bottom))
        return std::nullopt;
    std::int64_t const area = (right - b.left) * (bottom - b.top);
    if (area <= 0)
        return std::nullopt;
    return area;
}

// The smallest named element of the layer's container under the point. A layer that is a surface
// of its own has no container in the tree: its own elements are searched.
std::optional<A11yNode> under_popup_layer(A11y& a11y, A11yElementPtr const& layer, Point point)
{
    auto parent = a11y.parent(*layer);
    if (!parent)
        return std::nullopt;
    // A failed parent query has already ended the search above; here an empty answer means that
    // the query worked and there is no parent.
    A11yElementPtr const root = *parent ? **parent : layer;
    auto found = a11y.find_all(*root, A11yQuery {});
    if (!found)
        return std::nullopt;
    std::optional<A11yNode> best;
    std::int64_t best_area = 0;
    for (auto& node : found->nodes) {
        // The layer itself also covers the point and may have a name, but it is not the item that
        // was clicked. Nameless nodes could not give a label.
        if (is_popup_layer(node.properties) || trimmed(node.properties.name).empty())
            continue;
        auto const area = area_holding(node.properties, point);
        if (!area)
            continue;
        // Nested elements all hold the point, and the smallest is the innermost: an item of 200 ×
        // 24 (4800) wins over its list of 200 × 240 (48000). On equal areas the first one found
        // stays.
        if (!best || *area < best_area) {
            best_area = *area;
            best = std::move(node);
        }
    }
    return best;
}

// A failed query and a missing parent look the same to the caller. When only the properties cannot
// be read, the node is still returned with empty ones, so a climb can go on past it.
std::optional<A11yNode> parent_node(A11y& a11y, A11yElement const& element)
{
    auto parent = a11y.parent(element);
    if (!parent || !*parent)
        return std::nullopt;
    A11yNode node { **parent, {} };
    if (auto properties = a11y.read(*node.element))
        node.properties = std::move(*properties);
    return node;
}

// Builds the text that tells containers apart. Inclusive bounds 10,20,109,59 of a Group named
// Tools give "Group|Tools|10,20,110,60"; without bounds the part after the last bar is empty.
std::string container_key(A11yProperties const& parent)
{
    std::string rect;
    if (parent.bounds) {
        auto const& b = *parent.bounds;
        rect = fmt::format("{},{},{},{}", b.left, b.top, std::int64_t { b.right } + 1,
                           std::int64_t { b.bottom } + 1);
    }
    return fmt::format("{}|{}|{}", parent.control_type.value_or(""),
                       parent.name ? clean_click_name(*parent.name) : std::string(), rect);
}

} // namespace

// Breaks are replaced before the trim, so those at the ends vanish too, while a CR LF inside the
// text leaves two spaces. A name of 81 characters becomes 80 plus the ellipsis, so the result can
// be 81 long.
std::string clean_click_name(std::string_view name)
{
    std::string flat(name);
    std::ranges::replace(flat, '\n', ' ');
    std::ranges::replace(flat, '\r', ' ');
    std::string text(unicode::trim(flat));
    if (unicode::char_count(text) > CLEAN_NAME_MAX_CHARS) {
        text = std::string(unicode::truncate_chars(text, CLEAN_NAME_MAX_CHARS));
        text += "…";
    }
    return text;
}

// Finds the element at the point, swaps a popup layer for the item beneath the point, then climbs
// to the first element that has both a name and a role. The climb looks at no more than four
// elements, the starting one included; running out of parents or of steps gives no description.
std::optional<ClickDescription> describe_click_at(A11y& a11y, Point point)
{
    auto at = a11y.element_at_point(point);
    if (!at || !*at)
        return std::nullopt;
    // Properties that cannot be read count as empty, so the climb moves on to the parent instead
    // of giving up.
    A11yNode node { *at, a11y.read(**at).value_or(A11yProperties {}) };
    if (is_popup_layer(node.properties)) {
        auto inner = under_popup_layer(a11y, node.element, point);
        if (!inner)
            return std::nullopt;
        node = std::move(*inner);
    }

    std::optional<A11yNode> accepted;
    for (std::size_t looked = 0; looked < MAX_CLIMB; ++looked) {
        // The accessibility port never reads a password field's name, so such a field counts as named:
        // its label is a fixed text anyway.
        bool const named = node.properties.password || !trimmed(node.properties.name).empty();
        // Both parts are needed because the note and the label print the role beside the name.
        if (named && !node.properties.control_type.value_or("").empty()) {
            accepted = node;
            break;
        }
        auto parent = parent_node(a11y, *node.element);
        if (!parent)
            return std::nullopt;
        node = std::move(*parent);
    }
    if (!accepted)
        return std::nullopt;

    // A click on a button's own caption lands on a text element named like the button.
    std::string const name = accepted->properties.name.value_or("");
    // Name and password mark are taken before accepted may be replaced by its parent, so the label
    // stays that of the element the climb accepted.
    bool const password = accepted->properties.password;
    // A Text "Save" inside a Button "Save" is reported as the Button, and the key then comes from
    // the Button's parent. A parent with another name or without a role leaves the Text in place.
    if (accepted->properties.control_type == "Text") {
        if (auto parent = parent_node(a11y, *accepted->element);
            parent && trimmed(parent->properties.name) == trimmed(accepted->properties.name) &&
            !parent->properties.control_type.value_or("").empty())
            accepted = std::move(*parent);
    }

    ClickDescription description;
    description.role = accepted->properties.control_type.value_or("");
    description.label = password ? std::string("(password field)") : clean_click_name(name);
    if (auto parent = parent_node(a11y, *accepted->element))
        description.key = container_key(parent->properties);
    return description;
}

// The generation is raised before the history lock is taken. A description being recorded either
// sees the new number and gives up, or was added under the lock earlier and is wiped here. The
// click counter is not reset, so sequence numbers keep rising across a reset.
void LastClickState::clear()
{
    m_generation.fetch_add(1);
    {
        std::lock_guard lock(m_click_mutex);
        m_click = Click {};
    }
    {
        std::lock_guard lock(m_time_mutex);
        m_last_time.reset();
    }
    std::lock_guard lock(m_history_mutex);
    m_history.clear();
}

// Naming the process already watched keeps the click and the history; only a change clears them.
// Zero stops the counting.
void LastClickState::set_click_watch(std::uint32_t process_id)
{
    if (m_watched.exchange(process_id) != process_id)
        clear();
}

void LastClickState::reset_click_state()
{
    clear();
}

std::optional<LastClickState::Counted> LastClickState::count_click(std::uint32_t process_id, Point point)
{
    auto const watched = m_watched.load();
    if (watched == 0 || process_id != watched)
        return std::nullopt;
    Counted counted;
    // The ticket carries the generation at the time of the press; a reset after this makes its
    // description stale.
    counted.generation = m_generation.load();
    counted.sequence = m_counter.fetch_add(1);
    counted.point = point;
    auto const now = m_clock.steady_now();
    {
        std::lock_guard lock(m_click_mutex);
        // The earlier click's role and label go at once, so no note can tell of it while the new
        // click waits for its description.
        m_click.status = ClickStatus::pending;
        m_click.role.clear();
        m_click.label.clear();
        m_click.time = now;
        m_click.sequence = counted.sequence;
    }
    std::lock_guard lock(m_time_mutex);
    m_last_time = now;
    return counted;
}

// With clicks 5 and 6 counted, a description of 5 enters the history but leaves the current click,
// 6, pending. Without a description nothing changes and the click stays pending.
void LastClickState::record_description(Counted const& click, std::optional<ClickDescription> description)
{
    if (description) {
        std::lock_guard lock(m_history_mutex);
        // The watch moved on or the state was reset while this click was being described: it
        // belongs to a history that no longer exists.
        if (m_generation.load() != click.generation)
            return;
        // The strings are copied here because the current click may take them by move further
        // down.
        m_history.push_back({ description->role, description->label, description->key, click.sequence });
        while (m_history.size() > CLICK_HISTORY_LIMIT)
            m_history.pop_front();
    }
    // The history lock is released by now. The test for none matters after a reset: the emptied
    // click has sequence 0 and would otherwise match a ticket numbered 0.
    std::lock_guard lock(m_click_mutex);
    if (m_click.status == ClickStatus::none || m_click.sequence != click.sequence ||
        m_generation.load() != click.generation)
        return;
    if (description) {
        m_click.role = std::move(description->role);
        m_click.label = std::move(description->label);
        m_click.status = ClickStatus::described;
    }
}

std::vector<ClickRecord> LastClickState::clicks_since(std::uint64_t sequence) const
{
    std::vector<ClickRecord> copies;
    {
        std::lock_guard lock(m_history_mutex);
        for (auto const& record : m_history)
            if (record.sequence > sequence)
                copies.push_back(record);
    }
    // The history is in the order in which descriptions arrived. Sorting the copies, outside the
    // lock, restores the order of the clicks.
    std::ranges::sort(copies, {}, &ClickRecord::sequence);
    return copies;
}

// The caller must hold the click lock. Age is counted from the press, not from the description,
// and an age equal to the limit still passes.
std::optional<LastClickState::Click>
LastClickState::fresh_described(std::chrono::steady_clock::duration max_age) const
{
    if (m_click.status != ClickStatus::described)
        return std::nullopt;
    if (m_clock.steady_now() - m_click.time > max_age)
        return std::nullopt;
    return m_click;
}

std::optional<std::string>
LastClickState::last_click_note_since(std::chrono::steady_clock::duration max_age) const
{
    std::optional<Click> click;
    {
        std::lock_guard lock(m_click_mutex);
        click = fresh_described(max_age);
    }
    if (!click)
        return std::nullopt;
    auto const& role = click->role;
    // These roles name a surface that holds controls, so the note must not claim that the user hit
    // the control itself.
    if (role == "Pane" || role == "Window" || role == "Custom" || role == "Group")
        return fmt::format(
            "\n[Last user action] The user clicked inside {} \"{}\". That names only the container: "
            "what they clicked inside it has no accessible name of its own, so it may well be the "
            "control you asked for. Judge from the screen whether the step took effect.\n",
            role, click->label);
    return fmt::format(
        "\n[Last user action] The user clicked {} \"{}\". Treat this as what they just did — if it is "
        "not what you asked for, say so and correct course instead of assuming your previous step "
        "succeeded.\n",
        role, click->label);
}

std::optional<std::string> LastClickState::last_click_label_since(std::chrono::steady_clock::duration max_age)
{
    std::lock_guard lock(m_click_mutex);
    auto const click = fresh_described(max_age);
    if (!click)
        return std::nullopt;
    // Taking the click makes later label and note requests come back empty until another click is
    // described; the history and the click time stay.
    m_click.status = ClickStatus::none;
    return fmt::format("{} \"{}\"", click->role, click->label);
}

std::optional<std::chrono::steady_clock::time_point> LastClickState::last_click_time() const
{
    std::lock_guard lock(m_time_mutex);
    return m_last_time;
}

ClickStatus LastClickState::status() const
{
    std::lock_guard lock(m_click_mutex);
    return m_click.status;
}

// The thread starts in the initializer list. It is declared as the last member, so the queue, the
// lock and the flag exist before run() uses them.
ClickDescriber::ClickDescriber(LastClickState& state, Describe describe)
    : m_state(state), m_describe(std::move(describe)), m_thread([this] { run(); })
{}

// The flag is set under the lock so that the worker cannot miss it between its test and its wait.
// The join waits for a description in progress.
ClickDescriber::~ClickDescriber()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ClickDescriber::post(LastClickState::Counted click)
{
    {
        std::lock_guard lock(m_mutex);
        // The newest click is the one the next note should tell of: an older waiting click gives
        // way to it.
        if (m_queue.size() >= BACKLOG_LIMIT) {
            LOG.debug("[click] describe backlog full; click {} stays undescribed", m_queue.front().sequence);
            m_queue.pop_front();
        }
        m_queue.push_back(click);
    }
    m_cv.notify_one();
}

void ClickDescriber::run()
{
    for (;;) {
        LastClickState::Counted click;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Tested before the queue is read, so clicks still waiting at shutdown are dropped.
            if (m_stopping)
                return;
            click = m_queue.front();
            m_queue.pop_front();
        }
        std::optional<ClickDescription> description;
        // Runs without the queue lock, so post() need not wait for a slow description. An
        // exception leaving the thread would end the process; after a caught one the click is
        // recorded without a description.
        try {
            description = m_describe(click.point);
        } catch (std::exception const& e) {
            LOG.warn("[click] describing the click failed: {}", e.what());
        }
        m_state.record_description(click, std::move(description));
    }
}

} // namespace korivane
