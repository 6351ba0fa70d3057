#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/office_automation.h"

namespace korivane {

// One object of an in-memory object model: named members answer as the application's would.
class FakeOfficeObject final : public OfficeObject {
public:
    using Member = std::function<Result<Variant>(CallKind, std::vector<Variant>&)>;

    explicit FakeOfficeObject(std::uintptr_t identity = 0) : m_identity(identity) {}

    // A member that always answers this value.
    FakeOfficeObject& set(std::string const& name, Variant value);
    FakeOfficeObject& on(std::string const& name, Member member);

    std::map<std::string, Member> members;
    // Objects that stand for the same application object share an identity; 0 takes the address.
    std::uintptr_t identity() const { return m_identity ? m_identity : std::uintptr_t(this); }

private:
    std::uintptr_t m_identity;
};
using FakeOfficeObjectPtr = std::shared_ptr<FakeOfficeObject>;

// Running applications in memory, registered by programmatic identifier. For single-threaded tests.
class FakeOfficeAutomation final : public OfficeAutomation {
public:
    std::map<std::string, FakeOfficeObjectPtr> running;
    // Invoking a member of this name fails, wherever it is.
    std::set<std::string> failing_members;
    // Every member invoked, in order.
    std::vector<std::string> invoked;

    Result<OfficeObjectPtr> get_active_object(std::string const& prog_id) override;
    Result<Variant> invoke(OfficeObject const& object, std::string const& member, CallKind kind,
                           std::vector<Variant>& arguments) override;
    std::optional<std::uintptr_t> identity(OfficeObject const& object) override;
};

// A Word window's layout: characters flow in fixed cells, `columns` to a line; only the lines
// from `first_visible_line` on, `visible_lines` of them, are on the screen.
struct FakeWordLayout {
    int left = 100;
    int top = 200;
    int char_width = 8;
    int line_height = 20;
    int columns = 80;
    int first_visible_line = 0;
    int visible_lines = INT_MAX;
};

// Word with one document shown in windows with the given captions.
struct FakeWord {
    std::u32string text;
    FakeWordLayout layout;
    std::vector<std::string> captions { "Document1" };
    // 1-based, into captions.
    int active_window = 1;
    // The cursor and selection.
    int page = 1;
    int pages = 1;
    int section = 1;
    int sections = 1;
    int line = 1;
    int story_type = 1;
    // 1: an insertion point.
    int selection_type = 1;
    int selection_start = 0;
    int selection_end = 0;
    std::string style = "Normal";
    std::string paragraph;

    // Registers "Word.Application" with the fake. The model reads this record when asked, so changes
    // after registering show.
    static void install(FakeOfficeAutomation& office, std::shared_ptr<FakeWord> word);
};

struct FakePptShape {
    std::string name;
    std::string text;
    bool has_text_frame = true;
    double left = 0;
    double top = 0;
    double width = 100;
    double height = 50;
};

// PowerPoint with one slide in view in windows with the given captions; slide points become screen
// pixels as origin + points × scale.
struct FakePowerPoint {
    std::vector<FakePptShape> shapes;
    std::vector<std::string> captions { "Presentation1" };
    int active_window = 1;
    bool slide_in_view = true;
    double origin_x = 300;
    double origin_y = 100;
    double scale = 2;
    int panes = 1;
    int active_pane = 1;
    // The conversion fails unless pane 2 is the active one, as in a window whose slide pane is not
    // active.
    bool converts_only_in_pane_2 = false;
    // Panes activated, in order.
    std::vector<int> activations;
    // 1-based shape numbers of the selection.
    std::vector<int> selected;

    static void install(FakeOfficeAutomation& office, std::shared_ptr<FakePowerPoint> ppt);
};

} // namespace korivane
