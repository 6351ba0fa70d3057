/*
 * Speaks texts on one detached thread that takes commands from a queue in order. A speak command
 * settles the target language and the voice, tries SSML when the text mixes scripts, falls back to
 * plain text and hands the audio to the player. Each synthesis runs on a helper thread with a time
 * limit. Apart from the synthesiser, which the helpers share, the worker's state belongs to the
 * speech thread and needs no lock; other threads reach it through the queue.
 */
#include "speech/tts_thread.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/ranges.h>
#include <pthread.h>

#include "speech/tts_plan.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::tts::imp" };

// About how long a synthesiser speaks one character at its default rate.
constexpr std::chrono::milliseconds SPOKEN_CHARACTER { 80 };

using Queue = Channel<TtsCommand>;

// Already logged where it happened.
struct SynthesisTimedOut {};

std::string optional_id(std::optional<std::string> const& id)
{
    return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

class TtsWorker {
public:
    TtsWorker(std::shared_ptr<SpeechSynthesizer> synthesizer, std::unique_ptr<SpeechPlayer> player,
              TtsOptions options)
        : m_synthesizer(std::move(synthesizer)), m_player(std::move(player)), m_options(options)
    {
        m_voices = enumerate_voices();
    }

    void handle(TtsCommand& command)
    {
        // Overload resolution picks the handler, so a new command type without a handle_one does
        // not compile.
        std::visit([this](auto& c) { handle_one(c); }, command);
    }

private:
    std::vector<TtsVoice> enumerate_voices()
    {
        // A failed enumeration gives an empty list, which then replaces the cached one.
        auto voices = m_synthesizer->voices();
        return voices ? tts_voices_from(*voices) : std::vector<TtsVoice> {};
    }

    // The pointer leads into m_voices and dangles once that is assigned again, so look the voice
    // up anew after each enumeration.
    TtsVoice const* cached(std::string const& id) const
    {
        auto found = std::ranges::find(m_voices, id, &TtsVoice::id);
        return found == m_voices.end() ? nullptr : &*found;
    }

    void handle_one(TtsSetVoice& command)
    {
        // The id is stored unchecked; whether such a voice is installed shows at the next speak
        // command.
        m_preferred = command.voice_id.empty() ? std::nullopt : std::optional(command.voice_id);
    }

    void handle_one(TtsListVoices& command)
    {
        m_voices = enumerate_voices();
        command.reply.send(m_voices);
    }

    void handle_one(TtsSpeak& command)
    {
        // Commands run one after another, so a stop takes effect only after the speak command
        // before it has finished its synthesis and started playing.
        if (command.text.empty()) {
            m_player->pause();
            return;
        }
        auto const target =
            speech_target_language(command.text, command.lang, command.request_hint, command.fallback_locale);

        TtsVoice const* preferred = nullptr;
        if (m_preferred) {
            preferred = cached(*m_preferred);
            // The voice may have been installed since the list was taken, so the list is read once
            // more. If it is still missing, the choice goes on as if no voice were preferred.
            if (!preferred) {
                m_voices = enumerate_voices();
                preferred = cached(*m_preferred);
            }
        }
        auto const chosen = choose_voice_id(m_voices, preferred, target, command.fallback_locale);
        LOG.info("[tts] lang={} target={} preferred={} chosen={}", command.lang, target,
                 optional_id(m_preferred), optional_id(chosen));
        if (!chosen) {
            LOG.warn("TTS: no installed voice for language '{}' — caption only", target);
            return;
        }
        // The switch is skipped when the voice is already set. If it fails, m_current keeps its
        // old value, so the next speak command tries again, and this text goes on with the voice
        // the synthesiser has.
        if (m_current != chosen) {
            if (m_synthesizer->set_voice(*chosen))
                m_current = chosen;
            else
                LOG.warn("TTS: voice id not found: {}", *chosen);
        }

        std::optional<SpeechAudio> audio;
        TtsVoice const* record = cached(*chosen);
        // Segments refer to voices by name, so a record without one goes straight to plain text.
        if (record && !record->name.empty()) {
            auto const split =
                assign_segment_voices(command.text, target, *record, m_voices, command.fallback_locale);
            if (split.mixed) {
                std::vector<std::string> names;
                for (auto const& segment : split.segments)
                    names.push_back(fmt::format("\"{}\"", segment.voice_name));
                LOG.info("[tts] mixed-script: {} segment(s), voices [{}]", split.segments.size(),
                         fmt::join(names, ", "));
                auto const ssml = build_speech_ssml(record->locale, split.segments);
                // The time limit is reckoned from the raw text, not from the markup. The SSML is
                // captured by copy because the helper can outlive this call.
                auto spoken = bounded_synthesis(command.text, [ssml](SpeechSynthesizer& synthesizer) {
                    return synthesizer.synthesize_ssml(ssml);
                });
                // A timeout ends the command, since plain text could use up the whole limit a
                // second time. Any other failure leaves `audio` empty and falls through to plain
                // text.
                if (spoken)
                    audio = std::move(*spoken);
                else if (spoken.error().is<SynthesisTimedOut>())
                    return;
                else
                    LOG.warn("TTS: SSML synthesize failed ({}) — plain text", spoken.error().render());
            }
        }
        // Reached for text in a single voice and after a failed SSML attempt.
        if (!audio) {
            auto spoken =
                bounded_synthesis(command.text, [text = command.text](SpeechSynthesizer& synthesizer) {
                    return synthesizer.synthesize_text(text);
                });
            if (!spoken) {
                if (!spoken.error().is<SynthesisTimedOut>())
                    LOG.warn("TTS: synthesize failed: {}", spoken.error().render());
                return;
            }
            audio = std::move(*spoken);
        }
        if (auto played = m_player->play(std::move(*audio)); !played)
            LOG.warn("TTS: CreateFromStream failed: {}", played.error().render());
    }

    // A synthesiser that never finishes must not silence the program for the rest of the run: the
    // synthesis runs on a helper thread and is given up after a few times the text's speaking time,
    // and cancelled so that it ends. The helper keeps the synthesiser alive until it returns; its
    // late result is dropped.
    template<typename Synthesis>
    Result<SpeechAudio> bounded_synthesis(std::string const& text, Synthesis synthesis)
    {
        // 100 characters take about 8000 ms to speak, so with the default factor 4 the limit is
        // 32000 ms. Nine characters give 2880 ms, and the default minimum of 3000 ms applies
        // instead.
        auto const spoken = SPOKEN_CHARACTER * static_cast<long>(unicode::char_count(text));
        auto const wait = std::max(m_options.min_synthesis_wait, spoken * m_options.synthesis_wait_factor);
        // A future from a promise does not block when it is destroyed, unlike one from std::async,
        // so this function can return while the helper is still running.
        std::promise<Result<SpeechAudio>> promise;
        auto future = promise.get_future();
        // std::thread throws when the system gives no thread; that becomes an ordinary failure of
        // this one synthesis.
        try {
            std::thread([synthesizer = m_synthesizer, synthesis = std::move(synthesis),
                         promise = std::move(promise)]() mutable {
                pthread_setname_np(pthread_self(), "tts-synth");
                promise.set_value(synthesis(*synthesizer));
            }).detach();
        } catch (std::system_error const& error) {
            return fail("no thread for the synthesis: {}", error.what());
        }
        if (future.wait_for(wait) != std::future_status::ready) {
            LOG.warn("TTS: synthesis did not finish within {} ms — skipped", wait.count());
            m_synthesizer->cancel();
            // The error's own kind lets the caller tell a timeout from a synthesis that failed.
            return std::unexpected(Error::of_kind<SynthesisTimedOut>("synthesis timed out"));
        }
        return future.get();
    }

    std::shared_ptr<SpeechSynthesizer> m_synthesizer;
    std::unique_ptr<SpeechPlayer> m_player;
    TtsOptions m_options;
    std::vector<TtsVoice> m_voices;
    // The voice asked for, which may differ from m_current, the voice last set successfully.
    std::optional<std::string> m_preferred;
    std::optional<std::string> m_current;
};

} // namespace

// The queue ends for the thread once every sender is gone: the link closes it when the last copy
// of the sender lets go.
struct TtsSender::Link {
    std::shared_ptr<Queue> queue;
    ~Link()
    {
        if (queue)
            queue->close();
    }
};

bool TtsSender::send(TtsCommand command) const
{
    // A default-made sender has no link and answers false.
    return m_link && m_link->queue->send(std::move(command));
}

TtsSender spawn_tts_thread(Speech& speech, TtsOptions options)
{
    // The thread captures the queue itself and not a Link. If it held a Link, the last copy would
    // never go, the queue would never close and the thread would never end.
    auto queue = std::make_shared<Queue>();
    // The thread uses `speech` by reference, so the caller is held until `started` is sent, after
    // the last use. The value sent is true even when no worker could be made, and it is ignored.
    auto [started, started_result] = OneShot<bool>::make();
    try {
        std::thread([&speech, queue, options, started = std::move(started)]() mutable {
            pthread_setname_np(pthread_self(), "tts-winrt");
            std::optional<TtsWorker> worker;
            auto synthesizer = speech.create_synthesizer();
            if (!synthesizer) {
                LOG.error("TTS: SpeechSynthesizer::new failed: {}", synthesizer.error().render());
            } else if (auto player = speech.create_player(); !player) {
                LOG.error("TTS: MediaPlayer::new failed: {}", player.error().render());
            } else {
                worker.emplace(std::move(*synthesizer), std::move(*player), options);
            }
            // Closed before the start is reported, so that no request posted afterwards waits for a
            // thread that has already ended.
            if (!worker)
                queue->close();
            // From here on the thread touches only what it owns.
            started.send(true);
            if (worker) {
                // recv yields nothing once the queue is closed, which ends the loop and the
                // thread.
                while (auto command = queue->recv())
                    worker->handle(*command);
            }
        }).detach();
    } catch (std::system_error const& error) {
        LOG.error("tts thread spawn: {}", error.what());
        std::abort();
    }
    (void)started_result.wait();
    TtsSender sender;
    sender.m_link = std::make_shared<TtsSender::Link>();
    sender.m_link->queue = std::move(queue);
    return sender;
}

void queue_speech(TtsSender const& sender, std::string text, std::optional<std::string> lang,
                  std::optional<std::string> request_hint, std::optional<std::string> fallback_locale)
{
    // Absent values become empty strings, which speech_target_language treats as not given.
    sender.send(TtsSpeak { std::move(text), std::move(lang).value_or(""),
                           std::move(request_hint).value_or(""), std::move(fallback_locale).value_or("") });
}

std::vector<TtsVoice> request_tts_voices(TtsSender const& sender, std::chrono::milliseconds wait)
{
    auto [reply, result] = OneShot<std::vector<TtsVoice>>::make();
    // If the thread has ended, this returns at once instead of sitting out the wait.
    if (!sender.send(TtsListVoices { std::move(reply) }))
        return {};
    // The wait also covers commands queued earlier, so a long synthesis ahead of this request can
    // use it up and leave the list empty.
    auto voices = result.wait_until(Deadline(SystemClock::instance(), wait));
    return voices ? std::move(*voices) : std::vector<TtsVoice> {};
}

} // namespace korivane
