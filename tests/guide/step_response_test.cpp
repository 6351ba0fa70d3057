/*
 * Checks the two JSON forms of a guidance reply: the full reply written by encode_step_response,
 * and the flat record that build_step_feed_record makes and append_step_feed adds to a file as one
 * line. Expected texts are written out byte for byte, and jq and python3 read the same output as
 * independent parsers, so both tools must be on the path. The small builders at the top make
 * replies that differ in just the part a case is about. Feed tests pass a fixed time or a
 * hand-driven clock wherever the whole line is compared.
 */
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "guide/step_response.h"
#include "support/temp_dir.h"
#include "util/json/json.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Runs a shell command over a file and returns what it printed, trailing line feed dropped.
std::string run_over_file(std::string const& command, std::filesystem::path const& file)
{
    // Error output is joined to the normal output, so a missing tool or a parse error appears in
    // the failed comparison. The single quotes allow spaces in the path, but a path containing a
    // single quote would break the command.
    std::string const full = command + " '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(full.c_str(), "r")) {
        char buffer[4096];
        // fread returns 0 at the end of the output, which ends the loop; the last block is usually
        // shorter than the buffer, hence the append by length.
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string run_over_text(std::string const& command, std::string const& text)
{
    // The directory must live until the command has finished; it is removed when this function
    // returns, after the output has been collected.
    test::TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command opens the file.
    std::ofstream(dir / "in.json", std::ios::binary) << text;
    return run_over_file(command, dir / "in.json");
}

std::vector<std::string> read_lines(std::filesystem::path const& file)
{
    // A last line without a line feed is returned like the others, so the number of lines alone
    // does not show that the file ends in one.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

GuidanceStep textbox_step()
{
    GuidanceStep step;
    step.instruction = "Type the name";
    step.target_text = "Name";
    step.target_role = TargetRole::textbox;
    // A guidance step is a checkpoint by default; false here lets the feed test tell a copied
    // value from the default.
    step.checkpoint = false;
    return step;
}

StepResponse reply_with(std::vector<GuidanceStep> steps, std::uint64_t step_index)
{
    StepResponse reply;
    reply.ok = true;
    reply.session_id = "0b7e6f55-3a4e-4d5c-9f1a-2c3d4e5f6a7b";
    reply.steps = std::move(steps);
    reply.step_index = step_index;
    // The reply has an instruction of its own, different from those of the steps, so a feed line
    // shows which of the two was taken.
    reply.instruction = "What should the file be called?";
    reply.goal = "Save the file";
    // Two outline entries with one completed give plan_outline_len 2 and plan_completed_count 1 in
    // the feed, where the outline is reduced to its length.
    reply.plan_outline = { "Open the dialog", "Save" };
    reply.plan_completed_count = 1;
    return reply;
}

TEST(StepResponseJson, WritesTheTwentySixKeysInOrderEvenWhenEmpty)
{
    std::string const expected_keys =
        R"(["ok","session_id","request_id","steps","step_index","instruction","located","needs_input","goal",)"
        R"("plan_outline","plan_completed_count","provider","last_click","model","input_tokens","output_tokens",)"
        R"("error","debug_screenshot_path","chat_thumb_b64","locate_trace","ai_bbox","suggested_tasks",)"
        R"("hint_shown","candidates","no_target","no_new_step"])";

    // Optional members are filled here so that the key list is compared for values as well as for
    // nulls: a key must neither vanish when empty nor move when set.
    StepResponse full = reply_with({ textbox_step() }, 0);
    full.request_id = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
    full.located = LocatedElement { Rect { 10, 20, 30, 40 }, "Name", "Edit", 0.9f };
    full.locate_trace = LocateTrace {};
    full.ai_bbox = Rect { -5, 6, 7, 8 };
    full.candidates = { Rect { 1, 2, 3, 4 }, Rect { 5, 6, 7, 8 } };
    full.model = "m";
    full.input_tokens = 12;

    for (auto const& reply : { StepResponse {}, full }) {
        auto const text = encode_step_response(reply);
        // keys_unsorted lists the keys in the order of the text; the plain keys filter of jq would
        // sort them and hide a change of order.
        EXPECT_EQ(run_over_text("jq -c keys_unsorted", text), expected_keys);
    }
    EXPECT_EQ(encode_step_response(StepResponse {}),
              R"({"ok":false,"session_id":"","request_id":null,"steps":[],"step_index":0,"instruction":"",)"
              R"("located":null,"needs_input":false,"goal":"","plan_outline":[],"plan_completed_count":0,)"
              R"("provider":"","last_click":null,"model":null,"input_tokens":null,"output_tokens":null,)"
              R"("error":null,"debug_screenshot_path":null,"chat_thumb_b64":null,"locate_trace":null,)"
              R"("ai_bbox":null,"suggested_tasks":[],"hint_shown":false,"candidates":[],"no_target":false,)"
              R"("no_new_step":false})");
    // The reply keeps the lower-case wire name of the role; only the feed capitalises it.
    EXPECT_NE(encode_step_response(full).find(R"("target_role":"textbox")"), std::string::npos);
}

TEST(StepFeed, RecordsFollowTheReplyAndSortEveryObject)
{
    struct Case {
        std::string name;
        StepOutcome outcome;
        std::string line;
    };
    // A confidence of 0.5 has an exact binary form, so it prints as 0.5 whatever float width it
    // passes through; 0.9 would not.
    StepResponse located = reply_with({ textbox_step() }, 0);
    located.located = LocatedElement { Rect { 10, 20, 30, 40 }, "Name", "Edit", 0.5f };
    located.ai_bbox = Rect { -5, 6, 7, 8 };
    located.request_id = "r1";
    located.model = "m";
    located.input_tokens = 3;
    located.output_tokens = 4;
    // With no role and no target text the feed writes null for both, while checkpoint shows the
    // default of true.
    GuidanceStep plain;
    plain.instruction = "Press Enter";
    StepResponse no_role = reply_with({ plain }, 0);

    // The step at step_index supplies instruction, target, clipboard and checkpoint. With no step
    // at that index, as with index 1 of a single step, the reply's own instruction is used and the
    // step's fields are null. An error outcome gives a short record of four keys.
    std::vector<Case> const cases {
        { "no steps", reply_with({}, 0),
          R"({"ai_bbox":null,"checkpoint":null,"clipboard":null,"error":null,"goal":"Save the file",)"
          R"("hint_shown":false,"input_tokens":null,"instruction":"What should the file be called?","kind":"guide",)"
          R"("located":null,"model":null,"needs_input":false,"no_target":false,"ok":true,"output_tokens":null,)"
          R"("plan_completed_count":1,"plan_outline_len":2,"request_id":null,"step_count":0,"step_index":0,)"
          R"("target_role":null,"target_text":null,"ts_ms":1700000000000})" },
        { "index past the steps", reply_with({ textbox_step() }, 1),
          R"({"ai_bbox":null,"checkpoint":null,"clipboard":null,"error":null,"goal":"Save the file",)"
          R"("hint_shown":false,"input_tokens":null,"instruction":"What should the file be called?","kind":"guide",)"
          R"("located":null,"model":null,"needs_input":false,"no_target":false,"ok":true,"output_tokens":null,)"
          R"("plan_completed_count":1,"plan_outline_len":2,"request_id":null,"step_count":1,"step_index":1,)"
          R"("target_role":null,"target_text":null,"ts_ms":1700000000000})" },
        { "textbox step, located", located,
          R"({"ai_bbox":{"height":8,"width":7,"x":-5,"y":6},"checkpoint":false,"clipboard":null,"error":null,)"
          R"("goal":"Save the file","hint_shown":false,"input_tokens":3,"instruction":"Type the name",)"
          R"("kind":"guide","located":{"bbox":{"height":40,"width":30,"x":10,"y":20},"confidence":0.5,)"
          R"("name":"Name","role":"Edit"},"model":"m","needs_input":false,"no_target":false,"ok":true,)"
          R"("output_tokens":4,"plan_completed_count":1,"plan_outline_len":2,"request_id":"r1","step_count":1,)"
          R"("step_index":0,"target_role":"Textbox","target_text":"Name","ts_ms":1700000000000})" },
        { "step without role or text", no_role,
          R"({"ai_bbox":null,"checkpoint":true,"clipboard":null,"error":null,"goal":"Save the file",)"
          R"("hint_shown":false,"input_tokens":null,"instruction":"Press Enter","kind":"guide","located":null,)"
          R"("model":null,"needs_input":false,"no_target":false,"ok":true,"output_tokens":null,)"
          R"("plan_completed_count":1,"plan_outline_len":2,"request_id":null,"step_count":1,"step_index":0,)"
          R"("target_role":null,"target_text":null,"ts_ms":1700000000000})" },
        { "error text", std::unexpected(Error("No active session to continue")),
          R"({"error":"No active session to continue","kind":"guide","ok":false,"ts_ms":1700000000000})" },
    };
    for (auto const& c : cases) {
        auto const line = json::dump(build_step_feed_record("guide", c.outcome, 1'700'000'000'000));
        EXPECT_EQ(line, c.line) << c.name;
        // jq -S sorts the keys of nested objects too and -c removes white space, so getting the
        // line back unchanged proves that it was already sorted at each depth and compact.
        EXPECT_EQ(run_over_text("jq -S -c .", line), line) << c.name;
    }
}

TEST(StepFeed, AppendsOneLinePerReplyAndOnlyWithAFeed)
{
    test::TempDir dir;
    // The clock is not advanced in this test, so its starting time is the ts_ms expected in the
    // second line.
    ManualClock clock;
    auto const feed = dir / "feed.jsonl";
    append_step_feed(std::nullopt, "guide", reply_with({}, 0), clock);
    // Without a feed path the call must leave the directory untouched, not even creating an empty
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    append_step_feed(feed, "next", reply_with({}, 0), clock);
    // A failed outcome is recorded too, under the kind the caller passes, and must land after the
    // first line instead of replacing it.
    append_step_feed(feed, "correction", std::unexpected(Error("stream_stalled")), clock);
    auto const lines = read_lines(feed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("kind":"next")"), std::string::npos);
    EXPECT_EQ(lines[1], R"({"error":"stream_stalled","kind":"correction","ok":false,"ts_ms":1700000000000})");

    log::CaptureScope logs;
    // The parent folder does not exist and is not created by the append. The failure is logged and
    // the caller goes on; two failed calls must give two warnings, so repeats are not suppressed.
    append_step_feed(dir / "missing" / "feed.jsonl", "guide", reply_with({}, 0), clock);
    append_step_feed(dir / "missing" / "feed.jsonl", "guide", reply_with({}, 0), clock);
    auto const warnings = logs.texts();
    EXPECT_EQ(
        std::count(warnings.begin(), warnings.end(), "step feed write failed: No such file or directory"), 2);
}

TEST(StepFeed, LinesOfConcurrentRepliesStayWhole)
{
    test::TempDir dir;
    auto const feed = dir / "feed.jsonl";
    constexpr int THREADS = 8;
    constexpr int LINES_PER_THREAD = 6;
    std::vector<std::thread> writers;
    // The thread number is captured by value because the loop changes it while threads run. The
    // feed path is captured by reference, which holds because the threads are joined before it
    // goes out of scope.
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < LINES_PER_THREAD; ++i) {
                // The running number t * 6 + i sets the length: thread 0 at i = 1 writes 10240 +
                // 1931 = 12171 letters, thread 7 at i = 5 writes 10240 + 47 * 1931 = 100997. The
                // remainder keeps each length below 102400, and lines this long would show an
                // append that was split into several writes.
                auto reply = reply_with({}, 0);
                // Between 10 and 100 KiB, each thread its own letter.
                reply.goal.assign(10 * 1024 + ((t * LINES_PER_THREAD + i) * 1931) % (90 * 1024),
                                  static_cast<char>('a' + t));
                append_step_feed(feed, "guide", reply);
            }
        });
    for (auto& writer : writers)
        writer.join();

    // A line torn by another thread either fails to parse or mixes two letters in one goal, which
    // the set of size 1 rules out. A failed assert prints its traceback into the captured output,
    // so the comparison below fails and shows the reason.
    std::string const checker =
        "python3 -c \"import json,sys\n"
        "n=0\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    r=json.loads(line); g=r['goal']; assert len(set(g))==1 and 10240<=len(g)<=102400; n+=1\n"
        "print(n)\"";
    // The path is appended after the script and becomes its first argument. Eight threads with six
    // lines each must give 48, so a lost line is noticed as well as a broken one.
    EXPECT_EQ(run_over_file(checker, feed), std::to_string(THREADS * LINES_PER_THREAD));
}

} // namespace
} // namespace korivane
