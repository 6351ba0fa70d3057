/*
 * Covers the steps that turn a text into speech requests, without an engine or a thread. A target
 * language is worked out from the request, the script of the text and the locale; a voice is
 * chosen for it from the installed list; and the text is cut into runs by script, each given a
 * voice. The result is either one plain segment or several that are written as SSML. The voices
 * are made up, and their order in each list matters, because ties are settled by position.
 */
#include <gtest/gtest.h>

#include "speech/tts_plan.h"
#include "speech/tts_text.h"
#include "speech/tts_voice.h"

namespace korivane {
namespace {

// Kana and Hangul outrank Han, since Japanese and Korean text can contain Han characters too:
// "ファイル 开始" is Japanese although half of it is Han. Latin letters never decide, so "Open 文件" is
// Chinese, and text with only Latin, Greek or neutral characters gives no language.
TEST(DetectTextLanguage, MostTellingScriptWins)
{
    struct Case {
        char const* text;
        std::optional<std::string> language;
    };
    for (auto const& c : std::vector<Case> {
             { "Click the File menu", std::nullopt },
             { "12:30 — ok!", std::nullopt },
             { "", std::nullopt },
             { "ファイルを開く", "ja" },
             { "ファイル 开始", "ja" },
             { "파일 開始", "ko" },
             { "打开文件", "zh" },
             { "Open 文件", "zh" },
             { "Откройте файл", "ru" },
             { "افتح الملف", "ar" },
             { "Ελληνικά", std::nullopt },
         })
        EXPECT_EQ(detect_text_language(c.text), c.language) << c.text;
}

TEST(SplitScriptRuns, NeutralCharactersJoinTheRunBefore)
{
    // The space after "打开" stays in the Han run, so the runs joined together give back the exact
    // text.
    EXPECT_EQ(split_script_runs("打开 File 菜单"), (std::vector<ScriptRun> { { ScriptClass::han, "打开 " },
                                                                             { ScriptClass::latin, "File " },
                                                                             { ScriptClass::han, "菜单" } }));
    // A leading neutral run counts as Latin, and Latin letters join it.
    EXPECT_EQ(split_script_runs("1. Open 设置"),
              (std::vector<ScriptRun> { { ScriptClass::latin, "1. Open " }, { ScriptClass::han, "设置" } }));
    // The neutral start opens a Latin run even when no Latin letter follows.
    EXPECT_EQ(split_script_runs("2 设置"),
              (std::vector<ScriptRun> { { ScriptClass::latin, "2 " }, { ScriptClass::han, "设置" } }));
    EXPECT_TRUE(split_script_runs("").empty());
}

TEST(Ssml, EscapesMarkupButNotApostrophes)
{
    EXPECT_EQ(ssml_escape(R"(a & b < c > d "e" 'f')"), "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'");
    // Text that already looks escaped is escaped again, so that the listener hears what was
    // written. Callers must therefore pass raw text, and only once.
    EXPECT_EQ(ssml_escape("&lt;"), "&amp;lt;");
    // The voice name is escaped as well, because a quote in it would end the attribute early.
    EXPECT_EQ(build_speech_ssml("zh-CN", { { "Chinese", "打开 " }, { "English & \"US\"", "R&D <menu> " } }),
              "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"zh-CN\">"
              "<voice name=\"Chinese\">打开 </voice>"
              "<voice name=\"English &amp; &quot;US&quot;\">R&amp;D &lt;menu&gt; </voice></speak>");
    // An empty language becomes en-US, and no segments give a document without voices.
    EXPECT_EQ(
        build_speech_ssml("", {}),
        "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"en-US\"></speak>");
}

// An explicit language wins and is cut to its lower-case first part, so "zh_TW" gives "zh". Empty
// or "auto" in any case turns to detection in the hint or the text, then to the fallback locale,
// and finally to "en". "-x" counts as explicit but has an empty first part, so the target is empty
// and the fallback en-US is not used.
TEST(SpeechTarget, RequestedLanguageElseDetectionElseLocale)
{
    struct Case {
        char const* text;
        char const* lang;
        char const* hint;
        char const* fallback;
        char const* target;
    };
    for (auto const& c : std::vector<Case> {
             { "Open the menu", "zh-CN", "", "", "zh" },
             { "Open the menu", "zh_TW", "", "", "zh" },
             { "Open the menu", "JA", "", "", "ja" },
             { "Open the menu", "-x", "", "en-US", "" },
             { "Open the menu", "AUTO", "如何打开", "en-US", "zh" },
             { "Open the menu", "auto", "how to open", "pt-BR", "pt" },
             { "Open the menu", "", "how to open", "PT_br", "pt" },
             { "Open the menu", "", "", "", "en" },
             { "打开", "auto", "", "en-US", "zh" },
         })
        EXPECT_EQ(speech_target_language(c.text, c.lang, c.hint, c.fallback), c.target) << c.text << c.lang;
}

// The name is always "Voice " and the id, which lets the segment tests tell voices apart by name.
// The language is derived from the locale, so an empty locale makes a voice of no language.
TtsVoice voice(std::string id, std::string locale, std::uint8_t gender = 0, bool natural = false)
{
    return TtsVoice { id, "Voice " + id, primary_language_subtag(locale), locale, gender, natural };
}

TEST(TtsVoices, FromPlatformVoicesKeepOrderAndDropVoicesWithoutId)
{
    // The second "b" field shows that an unknown gender such as 7 becomes 0. A voice is natural
    // when its name says so, and "zh_CN" keeps its spelling while its language becomes "zh".
    auto const voices = tts_voices_from({ { "a", "Microsoft Aria Online (Natural)", "en-US", 2 },
                                          { "", "Nameless", "en-US", 1 },
                                          { "b", "", "", 7 },
                                          { "c", "Kangkang", "zh_CN", 1 } });
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0], (TtsVoice { "a", "Microsoft Aria Online (Natural)", "en", "en-US", 2, true }));
    EXPECT_EQ(voices[1], (TtsVoice { "b", "", "", "", 0, false }));
    EXPECT_EQ(voices[2], (TtsVoice { "c", "Kangkang", "zh", "zh_CN", 1, false }));
    EXPECT_EQ(
        tts_voices_json({ voices[0] }),
        R"json([{"id":"a","name":"Microsoft Aria Online (Natural)","lang":"en","locale":"en-US","gender":2,"natural":true}])json");
}

TEST(PickVoice, NaturalThenLocaleThenGenderAndTheLaterWinsTies)
{
    // The criteria are ranked, not added up: for en-US and gender 1, "us" matches both, yet
    // "au-natural" wins. Among the plain voices "gb" beats "us" on locale although its gender is
    // wrong. Locales compare without regard to case. An empty language finds nothing, not even a
    // voice that has none.
    std::vector<TtsVoice> const voices { voice("cn", "zh-CN"), voice("tw", "zh-TW"), voice("us", "en-US", 1),
                                         voice("gb", "en-GB", 2), voice("au-natural", "en-AU", 0, true) };
    EXPECT_EQ(pick_voice(voices, "zh", "en-US", 0)->id, "tw");
    EXPECT_EQ(pick_voice(voices, "zh", "zh-tw", 0)->id, "tw");
    EXPECT_EQ(pick_voice(voices, "zh", "ZH-CN", 0)->id, "cn");
    EXPECT_EQ(pick_voice(voices, "en", "en-US", 1)->id, "au-natural");
    std::vector<TtsVoice> const plain(voices.begin(), voices.begin() + 4);
    EXPECT_EQ(pick_voice(plain, "en", "", 1)->id, "us");
    EXPECT_EQ(pick_voice(plain, "en", "en-GB", 1)->id, "gb");
    EXPECT_EQ(pick_voice(plain, "fr", "fr-FR", 0), std::nullopt);
    EXPECT_EQ(pick_voice({ voice("blank", "") }, "", "", 0), std::nullopt);
}

TEST(ChooseVoice, PreferredVoiceOnlyForItsLanguage)
{
    // "cn" has gender 0, which neither English voice matches, so asking for English with it
    // preferred is a tie that the later "us-f" wins.
    std::vector<TtsVoice> const voices { voice("us-m", "en-US", 1), voice("us-f", "en-US", 2),
                                         voice("cn", "zh-CN"), voice("any", "") };
    EXPECT_EQ(choose_voice_id(voices, &voices[0], "en", "en-US"), "us-m");
    // Another language's preferred voice lends its gender only.
    EXPECT_EQ(choose_voice_id(voices, &voices[2], "en", "en-US"), "us-f");
    EXPECT_EQ(choose_voice_id(voices, &voices[2], "zh", ""), "cn");
    // A voice of no language speaks everything.
    EXPECT_EQ(choose_voice_id(voices, &voices[3], "fr", ""), "any");
    EXPECT_EQ(choose_voice_id(voices, nullptr, "fr", ""), std::nullopt);
    EXPECT_EQ(choose_voice_id(voices, nullptr, "", ""), std::nullopt);
    // When no voice in the list states a language the first is taken, unlike the later-wins rule
    // for ties. The mixed list above also holds a voice of no language, yet gives nothing for "fr"
    // unless that voice is preferred.
    std::vector<TtsVoice> const languageless { voice("first", ""), voice("second", "") };
    EXPECT_EQ(choose_voice_id(languageless, nullptr, "ja", ""), "first");
}

TEST(AssignSegmentVoices, ForeignRunsGetTheirLanguagesVoice)
{
    auto const cn = voice("cn", "zh-CN");
    auto const us = voice("us", "en-US");
    auto const fr = voice("fr", "fr-FR");
    std::vector<TtsVoice> const voices { cn, us, fr };

    // `mixed` tells whether more than one voice is needed. Segments carry voice names, not ids,
    // because SSML selects a voice by name.
    auto const zh = assign_segment_voices("打开 File 菜单", "zh", cn, voices, "");
    EXPECT_TRUE(zh.mixed);
    EXPECT_EQ(zh.segments, (std::vector<SpeechSegment> {
                               { "Voice cn", "打开 " }, { "Voice us", "File " }, { "Voice cn", "菜单" } }));

    // Without an English voice every run stays with the chosen voice: one plain segment.
    auto const alone = assign_segment_voices("打开 File 菜单", "zh", cn, { cn }, "");
    EXPECT_FALSE(alone.mixed);
    EXPECT_EQ(alone.segments, (std::vector<SpeechSegment> { { "Voice cn", "打开 File 菜单" } }));

    auto const en = assign_segment_voices("Click 文件 now", "en", us, voices, "");
    EXPECT_TRUE(en.mixed);
    EXPECT_EQ(en.segments.size(), 3u);

    // Latin runs stay with a French voice.
    auto const french = assign_segment_voices("Ouvrez le menu File", "fr", fr, voices, "");
    EXPECT_FALSE(french.mixed);
    EXPECT_EQ(french.segments.size(), 1u);

    // A run of digits and signs within Chinese text has no Latin letter: it stays Chinese.
    auto const digits = assign_segment_voices("12 打开", "zh", cn, voices, "");
    EXPECT_FALSE(digits.mixed);
}

} // namespace
} // namespace korivane
