/*
 * Holds the reply-format instructions as two constant texts that spell out the JSON object a model
 * must write, field by field. Both views point at string literals, which live for the whole
 * program, so copying a view is cheap and never dangles. Each text opens with two line breaks,
 * which set it apart when it follows other prompt text, and ends without one. Everything between
 * the raw-string delimiters reaches the value literally, including indentation, quotes and
 * backslashes, so a source comment placed there would become part of the instruction. The
 * character sequence that closes the literal must not occur inside the text.
 */
#include "router/clients/json_only_instruction.h"

namespace korivane {

// Kept as whole raw texts, exactly as the models receive them: the two wordings differ only in a few
// lines, but a reader comparing them with what a model saw should not have to assemble pieces.

std::string_view const CHAT_JSON_ONLY_INSTRUCTION = R"TEXT(

IMPORTANT: Respond ONLY with a single valid JSON object — no markdown, no explanation. The top-level object has exactly three keys: "steps", "state_summary", "needs_input".

Example (copy this structure exactly):
{
  "steps": [
    {
      "instruction": "Click the Layout tab at the top of the ribbon.",
      "target_text": "Layout",
      "target_role": "tab",
      "checkpoint": true
    }
  ],
  "goal": "Add page numbers starting at 1 on page 3, centred, none on the title or contents pages",
  "state_summary": "GOAL: add page numbers starting at 1 on page 3. CONSTRAINTS: title and contents pages must have none. DONE: opened the Layout tab. FAILED: nothing yet.",
  "needs_input": false
}

Step fields (inside "steps" array only):
- instruction: what the user should do (required)
- target_text: 1-5 words visible on screen (optional)
- target_role: button|tab|link|textbox|menuitem|checkbox|radio|combobox|slider|image|heading|other (optional)
- checkpoint: true = wait for user confirmation, false = auto-advance (required)
- clipboard: text to copy to clipboard (optional)
- target_bbox: [ymin, xmin, ymax, xmax] as NORMALIZED 0-1000 coordinates (0 = top/left edge, 1000 = bottom/right edge of the image, regardless of pixel size; NOT pixels) (REQUIRED whenever target_text is set, even if target_element_id is also set — the only time to omit it is a step with no target_text at all)
- target_element_id: integer id from the [Screen Elements] list in the message when your target appears there — only ids from the list, never invented; still fill target_text (optional, omit when the target is not listed or no list is present)

Top-level fields (outside "steps", required):
- goal: The user's overall objective as a short title in your own words, at most about 60 characters, in the user's language. The user sees it as the name of their task, so never copy their message into it: their own words stay in the conversation for you to read. Set it from their first request. When they add detail or a constraint later, fold it into the existing goal rather than replacing it, keeping it short. Replace the goal outright only when the user genuinely switches to a different task. Omit or leave empty to keep the current goal unchanged.
- state_summary: your ONLY memory between turns (earlier turns are truncated away). Rewrite it in full each turn carrying the user's GOAL in their own words, any CONSTRAINTS they stated, what is DONE, anything TRIED THAT FAILED, and anything you have SEEN on an earlier screen that the user may still need once it is gone, copied exactly
- needs_input: true only if you must ask the user a question before continuing

Optional top-level fields:
- suggested_tasks: up to 3 short next-task suggestions the user might ask for (each under 80 characters, in the user's language) — ONLY when the current task looks complete or no task is in progress; omit mid-sequence
- keep: Facts the user may still need after they leave the screen, each copied exactly as it was shown, and only what was shown in full: never a value you completed yourself. Kept notes are never rewritten and come back on every later turn: add a fact once, and never repeat one already kept. Omit when there is nothing new.
- app_note: only when the prompt asks for a learned note, that one line; otherwise omit
- plan_outline: A short route overview toward the goal, like a map app's route overview rather than turn-by-turn directions (that is steps/instruction): 2-8 short plain-language milestones. The user watches it as their progress. [Planned route] in the message shows the list you set earlier. Send a new list only when the route itself changes (a step failed, the screen is not what the plan expected, the user changed the goal), with the milestones already done kept at its front, in order. Omit it to leave the list as it is, which is the normal case once it is set; omit it entirely on a simple one-step task.
- plan_completed_count: How many of the plan's milestones are done, counting from the first: 0 means still on the first one, 1 means the first is done and you are on the second. When a milestone finishes, send this and leave plan_outline out. When you do send a new plan_outline, count against the new list. Omit it to leave the count as it is.)TEXT";

// Here target_text is required and the box optional, whereas the chat wording lets target_text be
// omitted but demands a box whenever it is present. A scrolling step therefore carries an empty
// target_text here and simply has none there. This wording also never mentions plan_outline or
// plan_completed_count, so a model following it is not asked for milestones. Rules common to both,
// such as those for keep and state_summary, are written out twice, and a change to one must be
// repeated by hand in the other. Boxes put y first: on a 1920 by 1080 image, pixel x 960, y 270
// becomes y 250, x 500.
std::string_view const OLLAMA_JSON_ONLY_INSTRUCTION = R"TEXT(

IMPORTANT: Respond ONLY with a single valid JSON object — no markdown, no explanation. The top-level object has exactly three keys: "steps", "state_summary", "needs_input".

Example (copy this structure exactly):
{
  "steps": [
    {
      "instruction": "Click the Layout tab at the top of the ribbon.",
      "target_text": "Layout",
      "target_role": "tab",
      "checkpoint": true
    }
  ],
  "goal": "Add page numbers starting at 1 on page 3, centred, none on the title or contents pages",
  "state_summary": "GOAL: add page numbers starting at 1 on page 3. CONSTRAINTS: title and contents pages must have none. DONE: opened the Layout tab. FAILED: nothing yet.",
  "needs_input": false
}

Step fields (inside "steps" array only):
- instruction: what the user should do (required)
- target_text: the EXACT visible label of the element to point at, 1-5 words (REQUIRED — this is what locates the on-screen element). For a step with no on-screen target (scrolling, pressing a key), use an empty string "".
- target_role: button|tab|link|textbox|menuitem|checkbox|radio|combobox|slider|image|heading|other (optional)
- checkpoint: true = wait for user confirmation, false = auto-advance (required)
- clipboard: text to copy to clipboard (optional)
- target_bbox: [ymin, xmin, ymax, xmax] as NORMALIZED 0-1000 coordinates (0 = top/left edge, 1000 = bottom/right edge of the image, regardless of pixel size; NOT pixels) (optional, omit when no target_text)
- target_element_id: integer id from the [Screen Elements] list in the message when your target appears there — only ids from the list, never invented; still fill target_text (optional, omit when the target is not listed or no list is present)

Top-level fields (outside "steps", required):
- goal: The user's overall objective as a short title in your own words, at most about 60 characters, in the user's language. The user sees it as the name of their task, so never copy their message into it: their own words stay in the conversation for you to read. Set it from their first request. When they add detail or a constraint later, fold it into the existing goal rather than replacing it, keeping it short. Replace the goal outright only when the user genuinely switches to a different task. Omit or leave empty to keep the current goal unchanged.
- state_summary: your ONLY memory between turns (earlier turns are truncated away). Rewrite it in full each turn carrying the user's GOAL in their own words, any CONSTRAINTS they stated, what is DONE, anything TRIED THAT FAILED, and anything you have SEEN on an earlier screen that the user may still need once it is gone, copied exactly
- needs_input: true only if you must ask the user a question before continuing

Optional top-level field:
- keep: Facts the user may still need after they leave the screen, each copied exactly as it was shown, and only what was shown in full: never a value you completed yourself. Kept notes are never rewritten and come back on every later turn: add a fact once, and never repeat one already kept. Omit when there is nothing new.
- app_note: only when the prompt asks for a learned note, that one line; otherwise omit
- suggested_tasks: up to 3 short next-task suggestions the user might ask for (each under 80 characters, in the user's language) — ONLY when the current task looks complete or no task is in progress; omit mid-sequence)TEXT";

} // namespace korivane
