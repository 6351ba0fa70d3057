/*
 * Plays the Word and PowerPoint object models for code that calls members by name. install puts an
 * application object into the running map, get_active_object finds it there, and invoke looks up a
 * member and runs its lambda, which often answers with a further object built on the spot. The
 * lambdas share one model record through a shared_ptr, so state lives there, except for Word
 * ranges, which carry their own bounds. Fixed identity numbers let separately built objects stand
 * for the same window, document, shape or pane.
 */
#include "platform/fake/fake_office.h"

#include <algorithm>
#include <cmath>

#include "util/unicode.h"

namespace korivane {

// The value is captured now, so later model changes do not reach it; answers that must follow the
// model go through on. Either one replaces an earlier member of the same name.
FakeOfficeObject& FakeOfficeObject::set(std::string const& name, Variant value)
{
    members[name] = [value](CallKind, std::vector<Variant>&) -> Result<Variant> { return value; };
    return *this;
}

FakeOfficeObject& FakeOfficeObject::on(std::string const& name, Member member)
{
    members[name] = std::move(member);
    return *this;
}

Result<OfficeObjectPtr> FakeOfficeAutomation::get_active_object(std::string const& prog_id)
{
    auto const found = running.find(prog_id);
    if (found == running.end())
        return std::unexpected(
            Error("Operation unavailable (0x800401E3)")
                .context(fmt::format("GetActiveObject({}) — instance not running?", prog_id)));
    return found->second;
}

Result<Variant> FakeOfficeAutomation::invoke(OfficeObject const& object, std::string const& member,
                                             CallKind kind, std::vector<Variant>& arguments)
{
    // Recorded before the checks, so unknown and failing members are listed too.
    invoked.push_back(member);
    // The cast is unchecked: the object must be a FakeOfficeObject.
    auto const& fake = static_cast<FakeOfficeObject const&>(object);
    auto const found = fake.members.find(member);
    if (found == fake.members.end())
        return std::unexpected(
            Error("Unknown name (0x80020006)").context(fmt::format("GetIDsOfNames({})", member)));
    // Comes after the lookup, so a name the object lacks still reports as unknown even when it is
    // listed here.
    if (failing_members.contains(member))
        return std::unexpected(
            Error("Exception occurred (0x80020009)").context(fmt::format("Invoke({})", member)));
    return found->second(kind, arguments);
}

std::optional<std::uintptr_t> FakeOfficeAutomation::identity(OfficeObject const& object)
{
    return static_cast<FakeOfficeObject const&>(object).identity();
}

namespace {

Result<Variant> bad_argument(std::string const& member)
{
    return std::unexpected(Error("Type mismatch (0x80020005)").context(fmt::format("Invoke({})", member)));
}

// A missing argument reads as 0, which a 1-based lookup then refuses. The argument's type is not
// checked.
int int_arg(std::vector<Variant> const& args, std::size_t i)
{
    return i < args.size() ? int(args[i].number) : 0;
}

FakeOfficeObjectPtr object_with(std::string const& name, Variant value)
{
    auto object = std::make_shared<FakeOfficeObject>();
    object->set(name, std::move(value));
    return object;
}

// A collection answering Count and Item(i) from a factory of 1-based items.
FakeOfficeObjectPtr collection(std::function<int()> count, std::function<Result<Variant>(int)> item)
{
    auto object = std::make_shared<FakeOfficeObject>();
    // Count is worked out again on each call, so a collection the caller holds follows a model
    // that grows or shrinks.
    object->on("Count",
               [count](CallKind, std::vector<Variant>&) -> Result<Variant> { return Variant::i4(count()); });
    object->on("Item", [count, item](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        int const i = int_arg(args, 0);
        // With three items, 1 to 3 pass and 0 or 4 is refused, so an item factory can use i - 1 on
        // the list that count measures.
        if (i < 1 || i > count())
            return std::unexpected(Error("The index is out of range").context("Invoke(Item)"));
        return item(i);
    });
    return object;
}

// --- Word ---

struct WordRange {
    std::shared_ptr<FakeWord> word;
    // Offsets count UTF-32 code points, not UTF-8 bytes, and end is exclusive.
    int start = 0;
    int end = 0;
    // After a search the range holds the hit, and the next search goes on after it.
    bool searched = false;
};

// Bounds are clamped to the text, and an end before the start gives an empty string. In a text of
// ten characters, 7 to 15 yields characters 7 to 9, and 6 to 2 yields nothing.
std::string text_between(FakeWord const& word, int start, int end)
{
    start = std::clamp(start, 0, int(word.text.size()));
    end = std::clamp(end, start, int(word.text.size()));
    std::string out;
    for (int i = start; i < end; ++i)
        unicode::append_utf8(out, word.text[i]);
    return out;
}

FakeOfficeObjectPtr word_range(std::shared_ptr<FakeWord> word, int start, int end);

FakeOfficeObjectPtr word_find(std::shared_ptr<WordRange> range)
{
    auto find = std::make_shared<FakeOfficeObject>();
    find->on("Execute", [range](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        // Eight arguments must be passed, though only the first, the text to look for, affects the
        // search.
        if (args.size() != 8 || args[0].type != VariantType::bstr)
            return bad_argument("Execute");
        // Both sides are lowered, so the search ignores case.
        auto const needle = unicode::to_utf32(unicode::to_lower(args[0].text));
        auto const hay = unicode::to_utf32(
            unicode::to_lower(text_between(*range->word, 0, int(range->word->text.size()))));
        // The first search begins at the range's start and later ones at its end; each may run on
        // to the end of the whole text. In "abab", looking for "ab" from 0 hits 0 to 2, then 2 to
        // 4, then nothing.
        std::size_t const from = std::size_t(range->searched ? range->end : range->start);
        // Set on a miss as well: the range stays as it was, and the next search begins at its end.
        range->searched = true;
        // Without the empty check, find would report a hit of no length.
        auto const at = needle.empty() ? std::u32string::npos : hay.find(needle, from);
        if (at == std::u32string::npos)
            return Variant::boolean(false);
        range->start = int(at);
        range->end = int(at + needle.size());
        return Variant::boolean(true);
    });
    return find;
}

FakeOfficeObjectPtr word_range_object(std::shared_ptr<WordRange> range)
{
    auto object = std::make_shared<FakeOfficeObject>();
    object->on("Start", [range](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::i4(range->start);
    });
    object->on("End", [range](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::i4(range->end);
    });
    object->on("Text", [range](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::bstr(text_between(*range->word, range->start, range->end));
    });
    object->on("Find", [range](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // Find shares this range's record, so a hit moves the Start, End and Text the caller sees.
        return Variant::dispatch(word_find(range));
    });
    return object;
}

// Makes a fresh record, so searching in one range leaves others over the same document alone.
FakeOfficeObjectPtr word_range(std::shared_ptr<FakeWord> word, int start, int end)
{
    return word_range_object(std::make_shared<WordRange>(WordRange { std::move(word), start, end }));
}

FakeOfficeObjectPtr word_document(std::shared_ptr<FakeWord> word)
{
    // A fixed identity, so the document counts as the same one whichever window it is reached
    // through.
    auto doc = std::make_shared<FakeOfficeObject>(0xD0C);
    doc->on("Content", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // The end is fixed when Content is asked for; text appended later lies outside this range.
        return Variant::dispatch(word_range(word, 0, int(word->text.size())));
    });
    doc->on("Range", [word](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        if (args.size() != 2)
            return bad_argument("Range");
        return Variant::dispatch(word_range(word, int_arg(args, 0), int_arg(args, 1)));
    });
    doc->on("Sections", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(object_with("Count", Variant::i4(word->sections)));
    });
    return doc;
}

FakeOfficeObjectPtr word_selection(std::shared_ptr<FakeWord> word)
{
    auto selection = std::make_shared<FakeOfficeObject>();
    selection->on("Information", [word](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        switch (int_arg(args, 0)) {
        case 2:
            return Variant::i4(word->section);
        case 3:
            return Variant::i4(word->page);
        case 4:
            return Variant::i4(word->pages);
        case 10:
            return Variant::i4(word->line);
        default:
            // Other numbers succeed with a default Variant instead of an error, and so does a call
            // without an argument.
            return Variant {};
        }
    });
    selection->on("StoryType", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::i4(word->story_type);
    });
    selection->on("Type", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::i4(word->selection_type);
    });
    selection->on("Range", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // The bounds are copied, so a search in this range does not move the selection.
        return Variant::dispatch(word_range(word, word->selection_start, word->selection_end));
    });
    selection->on("Style", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(object_with("NameLocal", Variant::bstr(word->style)));
    });
    selection->on("Paragraphs", [word](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        // Just paragraph 1 can be asked for, and its text comes from the paragraph field, not from
        // text.
        if (int_arg(args, 0) != 1)
            return bad_argument("Paragraphs");
        auto range = object_with("Text", Variant::bstr(word->paragraph));
        return Variant::dispatch(object_with("Range", Variant::dispatch(range)));
    });
    return selection;
}

FakeOfficeObjectPtr word_window(std::shared_ptr<FakeWord> word, int index)
{
    // The index makes the identity: each object built for window 2 has 0x3002.
    auto window = std::make_shared<FakeOfficeObject>(0x3000 + index);
    window->set("Caption", Variant::bstr(word->captions[index - 1]));
    window->on("Document", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(word_document(word));
    });
    window->on("Selection", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(word_selection(word));
    });
    window->on("GetPoint", [word](CallKind kind, std::vector<Variant>& args) -> Result<Variant> {
        if (kind != CallKind::method || args.size() != 5 || args[4].type != VariantType::dispatch ||
            !args[4].object)
            return bad_argument("GetPoint");
        // The first four arguments receive left, top, width and height. All are checked before one
        // is written, so a refused call leaves the caller's numbers alone.
        for (int i = 0; i < 4; ++i)
            if (args[i].type != VariantType::byref_i4 || !args[i].ref)
                return bad_argument("GetPoint");
        std::vector<Variant> none;
        auto const& range = static_cast<FakeOfficeObject const&>(*args[4].object);
        // The bounds are read through the object's own members, so it must have both Start and
        // End; at throws if one is absent.
        auto const start = int(range.members.at("Start")(CallKind::property_get, none)->number);
        auto const end = int(range.members.at("End")(CallKind::property_get, none)->number);
        auto const& l = word->layout;
        int const line = start / l.columns;
        // Subtracting keeps the sum of first_visible_line and visible_lines out of the test; with
        // the default INT_MAX that sum could overflow.
        if (line < l.first_visible_line || line - l.first_visible_line >= l.visible_lines)
            return std::unexpected(
                Error("The requested member of the collection does not exist").context("Invoke(GetPoint)"));
        int const column = start % l.columns;
        *args[0].ref = l.left + column * l.char_width;
        *args[1].ref = l.top + (line - l.first_visible_line) * l.line_height;
        *args[2].ref = std::max(0, std::min(end - start, l.columns - column)) * l.char_width;
        *args[3].ref = l.line_height;
        return Variant {};
    });
    return window;
}

// --- PowerPoint ---

FakeOfficeObjectPtr ppt_shape(std::shared_ptr<FakePowerPoint> ppt, int index)
{
    // The values are copied into the object, so it is a snapshot; ask for the shape again to see
    // changes.
    auto const& s = ppt->shapes[index - 1];
    auto shape = std::make_shared<FakeOfficeObject>(0x5000 + index);
    shape->set("Name", Variant::bstr(s.name));
    shape->set("HasTextFrame", Variant::boolean(s.has_text_frame));
    // Without a text frame the member is absent and invoking it fails, so callers need to ask
    // HasTextFrame first.
    if (s.has_text_frame)
        shape->set("TextFrame",
                   Variant::dispatch(object_with(
                       "TextRange", Variant::dispatch(object_with("Text", Variant::bstr(s.text))))));
    shape->set("Left", Variant::r4(float(s.left)));
    shape->set("Top", Variant::r4(float(s.top)));
    shape->set("Width", Variant::r4(float(s.width)));
    shape->set("Height", Variant::r4(float(s.height)));
    return shape;
}

FakeOfficeObjectPtr ppt_pane(std::shared_ptr<FakePowerPoint> ppt, int index)
{
    auto pane = std::make_shared<FakeOfficeObject>(0x7000 + index);
    pane->on("Activate", [ppt, index](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // Changes the shared model, so later conversions see the new pane through whichever window
        // they are called.
        ppt->active_pane = index;
        ppt->activations.push_back(index);
        return Variant {};
    });
    return pane;
}

Result<Variant> ppt_convert(std::shared_ptr<FakePowerPoint> const& ppt, std::vector<Variant>& args,
                            double origin, char const* member)
{
    // The coordinate must be an r4; an integer Variant is refused.
    if (args.size() != 1 || args[0].type != VariantType::r4)
        return bad_argument(member);
    if (ppt->converts_only_in_pane_2 && ppt->active_pane != 2)
        return std::unexpected(
            Error("The view is not a slide view").context(fmt::format("Invoke({})", member)));
    // With origin 300 and scale 2, 10.3 points give 320.6, which rounds to pixel 321.
    return Variant::i4(int(std::lround(origin + args[0].number * ppt->scale)));
}

FakeOfficeObjectPtr ppt_window(std::shared_ptr<FakePowerPoint> ppt, int index)
{
    auto window = std::make_shared<FakeOfficeObject>(0x4000 + index);
    window->set("Caption", Variant::bstr(ppt->captions[index - 1]));
    window->on("View", [ppt](CallKind, std::vector<Variant>&) -> Result<Variant> {
        auto view = std::make_shared<FakeOfficeObject>();
        if (ppt->slide_in_view) {
            auto shapes =
                collection([ppt] { return int(ppt->shapes.size()); },
                           [ppt](int i) -> Result<Variant> { return Variant::dispatch(ppt_shape(ppt, i)); });
            view->set("Slide", Variant::dispatch(object_with("Shapes", Variant::dispatch(shapes))));
        } else {
            // The member still exists, so asking for Slide succeeds but yields no object.
            view->set("Slide", Variant {});
        }
        return Variant::dispatch(view);
    });
    window->on("PointsToScreenPixelsX", [ppt](CallKind, std::vector<Variant>& args) {
        return ppt_convert(ppt, args, ppt->origin_x, "PointsToScreenPixelsX");
    });
    window->on("PointsToScreenPixelsY", [ppt](CallKind, std::vector<Variant>& args) {
        return ppt_convert(ppt, args, ppt->origin_y, "PointsToScreenPixelsY");
    });
    window->on("Panes", [ppt](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(
            collection([ppt] { return ppt->panes; },
                       [ppt](int i) -> Result<Variant> { return Variant::dispatch(ppt_pane(ppt, i)); }));
    });
    window->on("ActivePane", [ppt](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // Has the same identity as that pane's entry in Panes, so a caller can tell which one is
        // active.
        return Variant::dispatch(ppt_pane(ppt, ppt->active_pane));
    });
    window->on("Selection", [ppt](CallKind, std::vector<Variant>&) -> Result<Variant> {
        auto range = collection([ppt] { return int(ppt->selected.size()); },
                                [ppt](int i) -> Result<Variant> {
                                    // i counts within the selection: with selected { 3, 1 }, item
                                    // 1 is shape 3. The entries must be valid shape numbers, as
                                    // ppt_shape does not check them.
                                    return Variant::dispatch(ppt_shape(ppt, ppt->selected[i - 1]));
                                });
        return Variant::dispatch(object_with("ShapeRange", Variant::dispatch(range)));
    });
    return window;
}

// Serves both applications, since each model has captions and active_window. The window builder
// comes in as a function pointer.
template<typename App>
void add_windows(FakeOfficeObject& app, std::shared_ptr<App> model,
                 FakeOfficeObjectPtr (*window)(std::shared_ptr<App>, int))
{
    app.on("Windows", [model, window](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(collection(
            [model] { return int(model->captions.size()); },
            [model, window](int i) -> Result<Variant> { return Variant::dispatch(window(model, i)); }));
    });
    app.on("ActiveWindow", [model, window](CallKind, std::vector<Variant>&) -> Result<Variant> {
        // Unlike Item, this has no range check: active_window must lie between 1 and the number of
        // captions.
        return Variant::dispatch(window(model, model->active_window));
    });
}

} // namespace

void FakeWord::install(FakeOfficeAutomation& office, std::shared_ptr<FakeWord> word)
{
    auto app = std::make_shared<FakeOfficeObject>();
    add_windows(*app, word, &word_window);
    app->on("Selection", [word](CallKind, std::vector<Variant>&) -> Result<Variant> {
        return Variant::dispatch(word_selection(word));
    });
    // Replaces an earlier registration; objects already handed out keep their own model alive.
    office.running["Word.Application"] = app;
}

// The application object has no Selection of its own here; it is reached through a window.
void FakePowerPoint::install(FakeOfficeAutomation& office, std::shared_ptr<FakePowerPoint> ppt)
{
    auto app = std::make_shared<FakeOfficeObject>();
    add_windows(*app, ppt, &ppt_window);
    office.running["PowerPoint.Application"] = app;
}

} // namespace korivane
