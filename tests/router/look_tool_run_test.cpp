/*
 * Runs the look tools, which let a model inspect, read, recall or list parts of a screen, against
 * small synthetic frames, recognisers and element trees. Requests go in through run_look_tool or
 * straight to a helper such as inspect_region, with coordinates on a 0 to 1000 grid. A reply holds
 * pictures, text or an error sentence, and a success also carries a trace with the region in
 * pixels. A LookContext supplies the frame, the earlier screens and the tree, while LookServices
 * supplies the recogniser, so a test fills just the slots its tool needs.
 */
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gfx/jpeg.h"
#include "router/look_tool_run.h"
#include "util/base64.h"

namespace korivane {
namespace {

using json::Value;

// A frame whose left half is red and right half blue, so a crop shows where it came from.
std::shared_ptr<RgbaFrame const> halves_frame(std::uint32_t width, std::uint32_t height)
{
    auto frame = RgbaFrame::filled(width, height, { 200, 30, 30, 255 });
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = width / 2; x < width; ++x)
            frame.set(x, y, { 30, 30, 200, 255 });
    return std::make_shared<RgbaFrame const>(std::move(frame));
}

// Corners are on the 0 to 1000 grid and go in unsorted and unclamped, so cases can pass reversed
// or far-out values.
Value region(double x0, double y0, double x1, double y1)
{
    return Value { { "x0", x0 }, { "y0", y0 }, { "x1", x1 }, { "y1", y1 } };
}

// Returns a reference into the result, so a temporary result works only inside the expression that
// made it, as in the EXPECT_EQ calls below. The fallback text is static for the same reason: it
// has to outlive the call.
std::string const& error_of(LookResult const& result)
{
    static std::string const none = "<not an error>";
    auto const* error = std::get_if<LookError>(&result.reply);
    return error ? error->text : none;
}

// A grid value is clamped, scaled to the frame and rounded to the nearest pixel, and the two ends
// are put in order. For 250.5 to 260.5 on 1920 pixels that gives 480.96 and 500.16, so 481 and
// 500. A side must also be long enough: 500 to 508 becomes 960 to 975, 15 pixels, and is refused,
// while 509 gives 977, 17 pixels, and passes.
TEST(LookRegion, ModelCoordinatesBecomeFramePixels)
{
    struct Case {
        Value arguments;
        // Holds left, top, right and bottom edges, not a width and height; nullopt stands for a
        // refused region.
        std::optional<PixelRegion> expected;
    };
    for (auto const& c : std::vector<Case> {
             { Value::object(), PixelRegion { 0, 0, 1920, 1080 } },
             // Not an object, or members that are not numbers: the whole screen.
             { Value::array(), PixelRegion { 0, 0, 1920, 1080 } },
             { Value { { "x0", "500" }, { "y1", nullptr } }, PixelRegion { 0, 0, 1920, 1080 } },
             { region(700, 0, 300, 1000), PixelRegion { 576, 0, 1344, 1080 } },
             { region(300, 0, 700, 1000), PixelRegion { 576, 0, 1344, 1080 } },
             { region(-50, -1e300, 1200, 1e300), PixelRegion { 0, 0, 1920, 1080 } },
             { region(500, 0, 508, 1000), std::nullopt },
             { region(500, 0, 509, 1000), PixelRegion { 960, 0, 977, 1080 } },
             { region(250.5, 100.25, 260.5, 200), PixelRegion { 481, 108, 500, 216 } },
             { region(0, 500, 1000, 500), std::nullopt },
         })
        EXPECT_EQ(region_to_frame_rect(1920, 1080, c.arguments), c.expected) << c.arguments.dump();
    EXPECT_EQ(region_to_frame_rect(0, 0, Value::object()), std::nullopt);
}

TEST(LookInspect, AnswersTheRegionAtFullResolution)
{
    LookContext context;
    context.frame = halves_frame(400, 200);
    // On 400x200 pixels the grid region 500..1000 by 0..500 is 200..400 by 0..100, all in the blue
    // half. The empty services show that inspect works without a recogniser.
    auto result = run_look_tool("inspect", region(500, 0, 1000, 500), context, {});
    auto const* pictures = std::get_if<LookPictures>(&result.reply);
    ASSERT_NE(pictures, nullptr) << error_of(result);
    EXPECT_EQ(pictures->caption, "the region at full resolution");
    ASSERT_EQ(pictures->pictures.size(), 1u);
    auto bytes = base64_decode(pictures->pictures[0]);
    ASSERT_TRUE(bytes);
    auto picture = decode_jpeg(*bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 200u);
    EXPECT_EQ(picture->height, 100u);
    // JPEG is lossy, so the blue channel is only compared with a threshold between the 30 of the
    // red half and the 200 of the blue one.
    EXPECT_GT(picture->at(100, 50).b, 150); // the blue half
    ASSERT_TRUE(result.trace);
    EXPECT_EQ(*result.trace, (LookTrace { "inspect", {}, std::nullopt, { 200, 0, 400, 100 } }));

    // Any other name with a frame is an inspect too.
    EXPECT_TRUE(std::holds_alternative<LookPictures>(
        run_look_tool("zoom", region(0, 0, 500, 500), context, {}).reply));
}

TEST(LookInspect, FitsLargeRegionsWithin2048Pixels)
{
    // The width sets the scale here: 2048 / 4100 is about 0.4995, which turns the height of 60
    // into 29.97, rounded to 30.
    auto answer = inspect_region(*halves_frame(4100, 60), Value::object());
    ASSERT_TRUE(answer);
    auto picture = decode_jpeg(*base64_decode(answer->text));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 2048u);
    EXPECT_EQ(picture->height, 30u);
    EXPECT_EQ(answer->region, (std::array<std::int32_t, 4> { 0, 0, 4100, 60 }));
}

TEST(LookTools, FailuresAreFixedSentencesWithoutTrace)
{
    LookContext without_frame;
    LookContext with_frame;
    with_frame.frame = halves_frame(1920, 1080);
    LookServices ocr { [](RgbaFrame const&) -> Result<std::vector<OcrEntry>> {
        return std::vector<OcrEntry> {};
    } };
    struct Case {
        std::string name;
        Value arguments;
        LookContext const* context;
        std::string expected;
    };
    // A missing frame is reported as an unavailable tool, whereas a frame with a bad region asks
    // for a larger one: 10 to 20 down 1080 pixels is 11 to 22, just 11 rows. With no tree set,
    // ui_tree gets that same sentence although it asks for the whole screen. The recall rows
    // answer alike for an unknown turn and for no turn at all.
    for (auto const& c : std::vector<Case> {
             { "inspect", Value::object(), &without_frame, "that tool is not available for this screen" },
             { "read_text", Value::object(), &without_frame, "that tool is not available for this screen" },
             { "zoom", Value::object(), &without_frame, "that tool is not available for this screen" },
             { "inspect", region(500, 0, 508, 1000), &with_frame,
               "that region is too small; give a larger one" },
             { "read_text", region(0, 10, 1000, 20), &with_frame,
               "that region is too small; give a larger one" },
             { "ui_tree", Value::object(), &with_frame, "that region is too small; give a larger one" },
             { "recall", Value { { "turn", 1 } }, &with_frame,
               "there is no earlier screen with that turn number" },
             { "recall", Value::object(), &with_frame, "there is no earlier screen with that turn number" },
         }) {
        auto result = run_look_tool(c.name, c.arguments, *c.context, ocr);
        EXPECT_EQ(error_of(result), c.expected) << c.name << " " << c.arguments.dump();
        EXPECT_FALSE(result.trace) << c.name;
    }
}

// Records the pictures the recogniser is given and answers with the entries it holds.
struct FakeRecognizer {
    std::vector<OcrEntry> entries;
    std::optional<std::string> fail_with;
    bool throw_instead = false;
    // Shared because services() copies the whole fake into its function: the copy and the original
    // then append to and read the same list.
    std::shared_ptr<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sizes =
        std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();

    LookServices services() const
    {
        // The copy lets the function outlive the fake, but entries or failure settings changed
        // after services() was called do not reach it.
        return { [copy = *this](RgbaFrame const& picture) -> Result<std::vector<OcrEntry>> {
            copy.sizes->emplace_back(picture.width, picture.height);
            if (copy.throw_instead)
                throw std::runtime_error("engine crashed");
            if (copy.fail_with)
                return fail(*copy.fail_with);
            return copy.entries;
        } };
    }
};

TEST(LookReadText, EnlargesSmallCropsOnceWithinBounds)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::pair<std::uint32_t, std::uint32_t> recognised;
    };
    // Enlarging is all or nothing by a factor of two, under two limits. A side may reach 8000, so
    // 4000 is doubled and 4001 is not. The area may reach 4000 x 4000, 16 million pixels, so
    // 2100x2000, which would become 16.8 million, is read at its own size.
    for (auto const& c : std::vector<Case> {
             { 300, 200, { 600, 400 } },
             { 4000, 100, { 8000, 200 } },
             { 4001, 100, { 4001, 100 } },
             { 2000, 2000, { 4000, 4000 } },
             { 2100, 2000, { 2100, 2000 } },
         }) {
        FakeRecognizer recognizer;
        auto frame = RgbaFrame::filled(c.width, c.height, { 255, 255, 255, 255 });
        auto answer = read_region_text(frame, Value::object(), recognizer.services().recognize_text);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, "No text was found in that region.");
        ASSERT_EQ(recognizer.sizes->size(), 1u);
        EXPECT_EQ(recognizer.sizes->front(), c.recognised) << c.width << "x" << c.height;
    }
}

// A box is halved back from the enlarged picture, moved by the region's corner and put on the
// grid. "File saved" spans 100..400 enlarged, 50..200 in the crop and 550..700 in the 2000-pixel
// frame, hence 275..350. "Edge" starts left of the crop, so its left edge is clamped to 500, hence
// 250; its right edge is 990 / 2 + 500 = 995, or 497.5, rounded to 498. The entry with the word
// weight is left out, so "saved" is not listed twice.
TEST(LookReadText, LinesOnTheFrameGridWithTheirBoxes)
{
    LookContext context;
    context.frame = halves_frame(2000, 1000);
    FakeRecognizer recognizer;
    // The region is 500..1000 across and 0..500 down in frame pixels, enlarged twice.
    recognizer.entries = {
        { "File saved", { 100, 40, 300, 20 }, OCR_LINE_WEIGHT },
        { "saved", { 240, 40, 160, 20 }, OCR_WORD_WEIGHT },
        { "Edge", { -10, 980, 1000, 20 }, OCR_LINE_WEIGHT },
    };
    auto result = run_look_tool("read_text", region(250, 0, 500, 500), context, recognizer.services());
    auto const* text = std::get_if<LookText>(&result.reply);
    ASSERT_NE(text, nullptr) << error_of(result);
    EXPECT_EQ(text->text, "[275,20,350,30] File saved\n[250,490,498,500] Edge");
    ASSERT_TRUE(result.trace);
    EXPECT_EQ(*result.trace, (LookTrace { "read_text", {}, text->text, { 500, 0, 1000, 500 } }));
}

TEST(LookReadText, CutsTheListAtEightyLines)
{
    FakeRecognizer recognizer;
    // The last of the 81 boxes ends at 162, inside the 400 rows of the enlarged crop, so it is the
    // line limit that drops it.
    for (int i = 0; i < 81; ++i)
        recognizer.entries.push_back({ fmt::format("line {}", i), { 0, i * 2, 10, 2 }, OCR_LINE_WEIGHT });
    auto answer =
        read_region_text(*halves_frame(200, 200), Value::object(), recognizer.services().recognize_text);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->text.ends_with("] line 79\n(1 more lines not shown; read a smaller region)"))
        << answer->text;
    EXPECT_EQ(std::ranges::count(answer->text, '\n'), 80);
}

TEST(LookReadText, RecognitionFailuresBecomeSentences)
{
    LookContext context;
    context.frame = halves_frame(200, 200);
    FakeRecognizer failing;
    failing.fail_with = "no engine";
    // A failed Result gets the sentence for a small region, and the engine's own message does not
    // appear in the reply. A throw, tested next, has a sentence of its own and does not escape
    // run_look_tool.
    EXPECT_EQ(error_of(run_look_tool("read_text", Value::object(), context, failing.services())),
              "that region is too small; give a larger one");
    FakeRecognizer throwing;
    throwing.throw_instead = true;
    EXPECT_EQ(error_of(run_look_tool("read_text", Value::object(), context, throwing.services())),
              "the text could not be read");
    // Without a recogniser the tool is not there at all.
    EXPECT_EQ(error_of(run_look_tool("read_text", Value::object(), context, {})),
              "that tool is not available for this screen");
}

TEST(LookReadText, RecognitionRunsOffTheRequestTask)
{
    LookContext context;
    context.frame = halves_frame(100, 100);
    // Default-constructed, this id stands for no thread, so the first check below proves that the
    // recogniser ran at all and the second that it ran on another thread.
    std::thread::id recognised_on;
    LookServices services { [&](RgbaFrame const&) -> Result<std::vector<OcrEntry>> {
        recognised_on = std::this_thread::get_id();
        return std::vector<OcrEntry> {};
    } };
    auto result = run_look_tool("read_text", Value::object(), context, services);
    EXPECT_EQ(std::get<LookText>(result.reply).text, "No text was found in that region.");
    EXPECT_NE(recognised_on, std::thread::id {});
    EXPECT_NE(recognised_on, std::this_thread::get_id());
}

std::shared_ptr<std::vector<RecallScreen> const> screens(std::vector<std::uint64_t> turns)
{
    auto list = std::make_shared<std::vector<RecallScreen>>();
    for (auto turn : turns)
        list->push_back({ fmt::format("jpeg-of-{}", turn), turn });
    return list;
}

TEST(LookRecall, ReturnsStoredScreensByTurn)
{
    std::string const keep = " If you will need something from it again, put it in keep.";
    struct Case {
        Value arguments;
        std::uint64_t recall_max;
        std::vector<std::string> pictures;
        std::string caption;
    };
    // Repeats are dropped only when adjacent: 2, 2, 4 becomes 2, 4, but 3, 5, 3 keeps both 3s. The
    // limit then keeps the first ones, and a recall_max of 0 still allows one screen. A single
    // turn member is added after those in turns.
    for (auto const& c : std::vector<Case> {
             { Value { { "turns", { 2, 2, 4 } } },
               4,
               { "jpeg-of-2", "jpeg-of-4" },
               "the screenshots from turns 2, 4, in that order." + keep },
             { Value { { "turns", { 2, 2, 4 } } }, 1, { "jpeg-of-2" }, "the screenshot from turn 2." + keep },
             { Value { { "turns", { 2, 2, 4 } } }, 0, { "jpeg-of-2" }, "the screenshot from turn 2." + keep },
             { Value { { "turns", { 3, 5, 3 } } },
               4,
               { "jpeg-of-3", "jpeg-of-5", "jpeg-of-3" },
               "the screenshots from turns 3, 5, 3, in that order." + keep },
             // Only non-negative integers written as such count; a turn without a screen is skipped.
             { Value::parse(R"({"turns":[3.0,-1,"4",1e0,9,4]})"),
               4,
               { "jpeg-of-4" },
               "the screenshot from turn 4." + keep },
             { Value { { "turns", { 2 } }, { "turn", 4 } },
               4,
               { "jpeg-of-2", "jpeg-of-4" },
               "the screenshots from turns 2, 4, in that order." + keep },
             { Value { { "turn", 3 } }, 1, { "jpeg-of-3" }, "the screenshot from turn 3." + keep },
         }) {
        LookContext context;
        context.recall = screens({ 2, 3, 4, 5 });
        context.recall_max = c.recall_max;
        auto result = run_look_tool("recall", c.arguments, context, {});
        auto const* pictures = std::get_if<LookPictures>(&result.reply);
        ASSERT_NE(pictures, nullptr) << c.arguments.dump() << ": " << error_of(result);
        EXPECT_EQ(pictures->pictures, c.pictures) << c.arguments.dump();
        EXPECT_EQ(pictures->caption, c.caption) << c.arguments.dump();
        ASSERT_TRUE(result.trace);
        EXPECT_EQ(result.trace->tool, "recall");
        EXPECT_EQ(result.trace->region, (std::array<std::int32_t, 4> {}));
        EXPECT_EQ(result.trace->turns.size(), c.pictures.size());
    }

    LookContext context;
    context.recall = screens({ 5, 6 });
    context.recall_max = 4;
    // When no named turn has a screen the reply is an error, not an empty set of pictures.
    EXPECT_EQ(error_of(run_look_tool("recall", Value { { "turn", 7 } }, context, {})),
              "there is no earlier screen with that turn number");
}

UiTreeNode element(std::string role, std::int32_t x, std::int32_t y, std::uint32_t width,
                   std::uint32_t height)
{
    UiTreeNode e;
    e.role = std::move(role);
    e.rect = { x, y, width, height };
    return e;
}

// Edges are taken relative to the origin (100, 50) and scaled by the 1000x500 size. The check box
// at y 100 with height 50 covers 50..100 of 500 rows, hence 100..200. An enabled element prints no
// word for it, and quotes inside a value are not escaped.
TEST(LookUiTree, FormatsEachStateInItsPlace)
{
    auto full = element("CheckBox", 150, 100, 100, 50);
    full.name = "Wi-Fi";
    full.toggle = "on";
    full.selected = true;
    full.expanded = true;
    full.enabled = false;
    full.value = "x \"y\"";
    struct Case {
        UiTreeNode element;
        std::string expected;
    };
    auto same_value = element("Edit", 100, 50, 10, 10);
    same_value.name = "Name";
    same_value.value = "Name";
    auto collapsed = element("ComboBox", 50, 50, 2000, 10);
    // False prints collapsed, whereas an element that never sets expanded prints neither word.
    collapsed.expanded = false;
    collapsed.value = "";
    for (auto const& c : std::vector<Case> {
             { full, R"([50,100,150,200] CheckBox "Wi-Fi" on selected expanded disabled value="x "y"")" },
             { same_value, R"([0,0,10,20] Edit "Name")" },
             // Edges clamp to the grid; an empty value still differs from the empty name only when not empty.
             { collapsed, R"([0,0,1000,20] ComboBox collapsed)" },
             // Rectangles from other programs can be anything; edges still land on the grid.
             { element("Huge", INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX), "[0,0,1000,1000] Huge" },
             { element("Far", INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX), "[1000,1000,1000,1000] Far" },
         })
        EXPECT_EQ(format_element_line(c.element, 100, 50, 1000, 500), c.expected);
}

// An element is listed when its centre lies in the region and it is not too large for it. Toolbar
// has its centre at 310, within 100..350, but is 520 wide against twice 250, so it is left out.
// The order is by rows of 8 screen pixels, then by x; First and Second share row 25 and x 250, so
// the sort has to be stable.
TEST(LookUiTree, ListsElementsOfTheRegionInReadingOrder)
{
    auto tree = std::make_shared<LookTree>();
    tree->origin_x = 100;
    tree->origin_y = 50;
    tree->width = 1000;
    tree->height = 500;
    tree->elements = {
        element("Pane", 100, 50, 1000, 500),  // the whole window: far larger than the region
        element("Button", 400, 109, 40, 20),  // y / 8 = 13
        element("Text", 390, 104, 40, 20),    // y / 8 = 13 too, further left: before the Button
        element("Link", 300, 100, 40, 20),    // y / 8 = 12: first
        element("Button", 900, 100, 40, 20),  // centre outside the region
        element("Toolbar", 150, 90, 520, 40), // centre inside, but twice as wide as the region
        element("First", 250, 200, 10, 10),   // equal keys keep the tree's order
        element("Second", 250, 203, 10, 10),
    };
    LookContext context;
    context.ui_tree = tree;
    // Region: 100..350 across, 0..200 down in the tree's pixels (screen 200..450, 50..250).
    auto result = run_look_tool("ui_tree", region(100, 0, 350, 400), context, {});
    auto const* text = std::get_if<LookText>(&result.reply);
    ASSERT_NE(text, nullptr) << error_of(result);
    EXPECT_EQ(text->text, "[200,100,240,140] Link\n[290,108,330,148] Text\n[300,118,340,158] Button\n"
                          "[150,300,160,320] First\n[150,306,160,326] Second");
    ASSERT_TRUE(result.trace);
    EXPECT_EQ(*result.trace, (LookTrace { "ui_tree", {}, text->text, { 100, 0, 350, 200 } }));

    EXPECT_EQ(
        std::get<LookText>(run_look_tool("ui_tree", region(900, 900, 1000, 1000), context, {}).reply).text,
        "No accessible elements in that region.");
    // Eight tree pixels is the narrowest region; seven is too small.
    EXPECT_TRUE(list_region_elements(*tree, region(0, 0, 8, 1000)));
    EXPECT_FALSE(list_region_elements(*tree, region(0, 0, 7, 1000)));
    EXPECT_FALSE(list_region_elements(LookTree {}, Value::object()));
}

TEST(LookUiTree, CutsTheListAtSixtyElements)
{
    LookTree tree;
    tree.width = 1000;
    tree.height = 1000;
    // Steps of 16 pixels put each item in a row of its own, so the output order is the index order
    // and Item60 is the one cut.
    for (int i = 0; i < 61; ++i)
        tree.elements.push_back(element(fmt::format("Item{}", i), 10, i * 16, 50, 10));
    auto answer = list_region_elements(tree, Value::object());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->text.ends_with("Item59\n(1 more elements not shown; read a smaller region)"))
        << answer->text;
    EXPECT_EQ(std::ranges::count(answer->text, '\n'), 60);
}

} // namespace
} // namespace korivane
