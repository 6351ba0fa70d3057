#include "platform/fake/fake_speech.h"

#include <algorithm>

namespace korivane {
namespace {

class FakeSynthesizer final : public SpeechSynthesizer {
public:
    explicit FakeSynthesizer(std::shared_ptr<FakeSpeechState> state) : m_state(std::move(state)) {}

    Result<std::vector<PlatformVoice>> voices() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back("voices");
        if (!m_state->fail_voices.empty())
            return fail(m_state->fail_voices);
        return m_state->voices;
    }

    Result<void> set_voice(std::string const& id) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back("set_voice " + id);
        if (std::ranges::find(m_state->unknown_voice_ids, id) != m_state->unknown_voice_ids.end())
            return fail("no voice {}", id);
        return {};
    }

    Result<SpeechAudio> synthesize_text(std::string const& text) override
    {
        return synthesize("text " + text, text, m_state->fail_text, text.size());
    }

    Result<SpeechAudio> synthesize_ssml(std::string const& ssml) override
    {
        return synthesize("ssml " + ssml, ssml, m_state->fail_ssml, ssml.size());
    }

    void cancel() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back("cancel");
        ++m_state->cancels;
        m_state->changed.notify_all();
    }

private:
    Result<SpeechAudio> synthesize(std::string call, std::string const& input, std::string const& failure,
                                   std::size_t samples)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->calls.push_back(std::move(call));
        m_state->changed.notify_all();
        int const cancels_before = m_state->cancels;
        m_state->changed.wait(lock, [&] {
            return m_state->hang_on.empty() || m_state->hang_on != input || m_state->cancels != cancels_before;
        });
        if (m_state->cancels != cancels_before)
            return fail("cancelled");
        if (!failure.empty())
            return fail(failure);
        return SpeechAudio { std::vector<std::int16_t>(samples, 1), 22050 };
    }

    std::shared_ptr<FakeSpeechState> m_state;
};

class FakePlayer final : public SpeechPlayer {
public:
    explicit FakePlayer(std::shared_ptr<FakeSpeechState> state) : m_state(std::move(state)) {}

    Result<void> play(SpeechAudio audio) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back("play " + std::to_string(audio.samples.size()));
        m_state->changed.notify_all();
        if (!m_state->fail_play.empty())
            return fail(m_state->fail_play);
        return {};
    }

    void pause() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back("pause");
        m_state->changed.notify_all();
    }

private:
    std::shared_ptr<FakeSpeechState> m_state;
};

} // namespace

Result<std::shared_ptr<SpeechSynthesizer>> FakeSpeech::create_synthesizer()
{
    {
        std::lock_guard lock(state->mutex);
        if (!state->fail_create_synthesizer.empty())
            return fail(state->fail_create_synthesizer);
    }
    return std::make_shared<FakeSynthesizer>(state);
}

Result<std::unique_ptr<SpeechPlayer>> FakeSpeech::create_player()
{
    {
        std::lock_guard lock(state->mutex);
        if (!state->fail_create_player.empty())
            return fail(state->fail_create_player);
    }
    return std::make_unique<FakePlayer>(state);
}

} // namespace korivane
