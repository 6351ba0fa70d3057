/*
 * Decides what the router may offer the model for one request, and fills or clears each of its
 * three look fields. The frame and the recalled screens are set at once from what is already in
 * memory, while the element tree is read by a job that answers through a one-shot channel. The
 * caller waits on that channel up to a deadline, and a read that is late, refused or failed just
 * leaves the tree out.
 */
#include "guide/look_offer.h"

#include <string>

#include <fmt/format.h>

#include "guide/flow_context.h"
#include "locator/ui_tree_read.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

using TreeRead = Result<std::vector<UiTreeNode>>;

std::shared_ptr<LookTree const> read_tree_in_time(LookOffer const& offer, WindowId window, Rect const& rect)
{
    // The budget starts before the job is posted, so time spent queued counts against it as well.
    Deadline const budget(offer.clock, UI_TREE_READ_BUDGET);
    auto [reply, answer] = OneShot<TreeRead>::make();
    // The job owns copies of the reader and the window because it can outlive this call once the
    // deadline passes.
    TaskFunction job = [read = offer.read_ui_tree_nodes, window, reply = std::move(reply)]() mutable {
        // A job that starts after the waiter gave up skips the slow read altogether.
        if (reply.is_receiver_alive())
            reply.send(read ? read(window) : fail("no tree reader"));
    };
    // A job that could not be started is treated as a closed channel, so it shares the timeout's
    // path below.
    bool const started = offer.run_job ? offer.run_job(std::move(job)) : blocking_pool().post(std::move(job));
    auto result = started ? answer.wait_until(budget) : std::unexpected(RecvError::closed);
    if (!result) {
        // A late answer is dropped: the read goes on alone and nobody waits for it.
        LOG.info("[looks] ui_tree read timed out or failed; not offered this turn");
        return nullptr;
    }
    // The outer result tells whether an answer arrived; this inner one tells whether the reader
    // succeeded.
    if (!*result) {
        LOG.info("[looks] ui_tree unavailable: {}", result->error().render());
        return nullptr;
    }
    return std::make_shared<LookTree const>(LookTree { std::move(**result), rect.x, rect.y,
                                                       static_cast<std::int32_t>(rect.width),
                                                       static_cast<std::int32_t>(rect.height) });
}

} // namespace

LookOffer flow_look_offer(FlowContext& flow)
{
    A11yDesktop const desktop { *flow.platform.windows, *flow.platform.a11y };
    return LookOffer { [desktop](WindowId window) { return read_ui_tree(desktop, window); },
                       SystemClock::instance(),
                       {} };
}

void choose_looks(LookOffer const& offer, std::optional<WindowId> target_window, AiRouter& router,
                  std::shared_ptr<RgbaFrame const> frame, std::optional<Rect> capture_rect)
{
    AiConfig const& config = router.config;
    router.look_frame = config.inspect_mode != 0 ? std::move(frame) : nullptr;

    // Cleared before its condition is tested, so a request that does not qualify cannot keep the
    // previous request's screens; the tree below follows the same pattern.
    router.look_recall = nullptr;
    if (Session const* session = router.session_store.current_session();
        config.recall_enabled && session && !session->recall_screens.empty())
        router.look_recall = std::make_shared<std::vector<RecallScreen> const>(session->recall_screens);

    router.look_ui_tree = nullptr;
    if (target_window && config.ui_tree_enabled && capture_rect)
        router.look_ui_tree = read_tree_in_time(offer, *target_window, *capture_rect);

    if (!router.look_frame && !router.look_recall && !router.look_ui_tree)
        return;
    auto const frame_text = router.look_frame
                                ? fmt::format("{}x{}", router.look_frame->width, router.look_frame->height)
                                : std::string("-");
    LOG.info("[looks] offered this request: frame={} recall_screens={} ui_tree_nodes={}", frame_text,
             router.look_recall ? router.look_recall->size() : 0,
             router.look_ui_tree ? router.look_ui_tree->elements.size() : 0);
}

} // namespace korivane
