#!/usr/bin/python3
"""Writes the expected wire texts of the navigate_step answer forms.

Usage: /usr/bin/python3 make_answer_forms.py OUTPUT_FOLDER

Built here by hand, apart from the C++ builders, so that the tests compare the program's output with
a second, independent writing of the same forms. Forms are written compact with keys in ascending
byte order (the order the program's JSON objects keep); "<form>.json" without, "<form>.expected.json"
with the expected_result field.
"""

import copy
import json
import sys
from pathlib import Path

OUT = Path(sys.argv[1])

ROLES = ["button", "tab", "link", "textbox", "menuitem", "checkbox", "radio", "combobox", "slider",
         "image", "heading", "other"]
REGIONS = ["top-left", "top-center", "top-right", "center-left", "center", "center-right", "bottom-left",
           "bottom-center", "bottom-right"]

CHAT_TOOL = "Provide navigation instructions for the user. Return one or more steps."
ANTHROPIC_TOOL = (CHAT_TOOL + " Steps with checkpoint=true will wait for the user to complete the action"
                  " before proceeding.")
CHAT_BBOX = ("Bounding box of the target element as [ymin, xmin, ymax, xmax] in NORMALIZED 0-1000 coordinates"
             " (0 = top/left edge, 1000 = bottom/right edge of the image, regardless of pixel size)."
             " Omit when no target_text.")
ANTHROPIC_BBOX = ("Bounding box of the target element as [ymin, xmin, ymax, xmax] in NORMALIZED 0-1000"
                  " coordinates: 0 = top/left edge of the image, 1000 = bottom/right edge, regardless of pixel"
                  " size. Tightly wrap the element. Omit when no target_text.")
GEMINI_BBOX = ("Bounding box of the target element as [ymin, xmin, ymax, xmax] in your native object-detection"
               " coordinate system (normalized 0-1000). The box should tightly wrap the target element."
               " Omit when no target_text.")
DESCRIPTIONS = {
    "target_element_id": "Id of the target element from the [Screen Elements] list in the message, when the"
    " target appears there. Only ids from the list \u2014 never invent one. Omit when the target is not listed"
    " or no list is present. Still fill target_text.",
    "goal": "The user's overall objective as a short title in your own words, at most about 60 characters, in"
    " the user's language. The user sees it as the name of their task, so never copy their message into it:"
    " their own words stay in the conversation for you to read. Set it from their first request. When they"
    " add detail or a constraint later, fold it into the existing goal rather than replacing it, keeping it"
    " short. Replace the goal outright only when the user genuinely switches to a different task. Omit or"
    " leave empty to keep the current goal unchanged.",
    "plan_outline": "A short route overview toward the goal, like a map app's route overview rather than"
    " turn-by-turn directions (that is steps/instruction): 2-8 short plain-language milestones. The user"
    " watches it as their progress. [Planned route] in the message shows the list you set earlier. Send a new"
    " list only when the route itself changes (a step failed, the screen is not what the plan expected, the"
    " user changed the goal), with the milestones already done kept at its front, in order. Omit it to leave"
    " the list as it is, which is the normal case once it is set; omit it entirely on a simple one-step task.",
    "plan_completed_count": "How many of the plan's milestones are done, counting from the first: 0 means"
    " still on the first one, 1 means the first is done and you are on the second. When a milestone finishes,"
    " send this and leave plan_outline out. When you do send a new plan_outline, count against the new list."
    " Omit it to leave the count as it is.",
    "keep": "Facts the user may still need after they leave the screen, each copied exactly as it was shown,"
    " and only what was shown in full: never a value you completed yourself. Kept notes are never rewritten"
    " and come back on every later turn: add a fact once, and never repeat one already kept. Omit when there"
    " is nothing new.",
    "app_note": "Only when the prompt asks for a learned note: that one line. Otherwise omit.",
    "state_summary": "Your ONLY memory between turns \u2014 earlier turns are truncated away. Rewrite it in"
    " full each turn, carrying: the user's GOAL in their own words (verbatim until they change it), any"
    " CONSTRAINTS they stated, what is DONE, and anything TRIED THAT FAILED. Never assume an earlier turn is"
    " still visible. Facts to keep for the rest of the session go in keep, not here.",
    "suggested_tasks": "Up to 3 short next-task suggestions the user might ask for, ONLY when the current task"
    " looks complete or no task is in progress. Each under 80 characters, in the user's language. Omit"
    " mid-sequence.",
}
EXPECTED_RESULT = {
    "type": "string",
    "description": "What the screen will show right after the user does this step, in one short sentence."
    " Put any text that will newly appear in double quotes, exactly as it will be displayed. Exactly"
    " \"no visible change\" when the step changes nothing visible.",
}


def parameters(bbox):
    strings = {"type": "array", "items": {"type": "string"}}
    step = {
        "type": "object",
        "required": ["instruction", "checkpoint"],
        "properties": {
            "instruction": {"type": "string"},
            "target_text": {"type": "string"},
            "target_role": {"type": "string", "enum": ROLES},
            "target_region": {"type": "string", "enum": REGIONS},
            "target_nearby_text": {"type": "string"},
            "clipboard": {"type": "string"},
            "checkpoint": {"type": "boolean"},
            "target_bbox": {"type": "array", "items": {"type": "number"}, "minItems": 4, "maxItems": 4,
                            "description": bbox},
            "target_element_id": {"type": "integer", "description": DESCRIPTIONS["target_element_id"]},
        },
    }
    return {
        "type": "object",
        "required": ["steps", "state_summary", "needs_input"],
        "properties": {
            "steps": {"type": "array", "items": step},
            "goal": {"type": "string", "description": DESCRIPTIONS["goal"]},
            "plan_outline": dict(strings, maxItems=8, description=DESCRIPTIONS["plan_outline"]),
            "plan_completed_count": {"type": "integer", "description": DESCRIPTIONS["plan_completed_count"]},
            "keep": dict(strings, description=DESCRIPTIONS["keep"]),
            "app_note": {"type": "string", "description": DESCRIPTIONS["app_note"]},
            "state_summary": {"type": "string", "description": DESCRIPTIONS["state_summary"]},
            "needs_input": {"type": "boolean"},
            "suggested_tasks": dict(strings, maxItems=3, description=DESCRIPTIONS["suggested_tasks"]),
        },
    }


def ollama():
    step = {
        "type": "object",
        "required": ["instruction", "target_text", "checkpoint"],
        "properties": {
            "instruction": {"type": "string", "maxLength": 400},
            "target_text": {"type": "string", "maxLength": 80},
            "target_role": {"type": "string", "enum": ROLES},
            "clipboard": {"type": "string", "maxLength": 2000},
            "target_bbox": {"type": "array", "items": {"type": "number"}},
            "target_element_id": {"type": "integer"},
            "checkpoint": {"type": "boolean"},
        },
    }
    return {
        "type": "object",
        "required": ["steps", "state_summary", "needs_input"],
        "properties": {
            "steps": {"type": "array", "minItems": 1, "items": step},
            "state_summary": {"type": "string", "maxLength": 300},
            "needs_input": {"type": "boolean"},
            "suggested_tasks": {"type": "array", "maxItems": 3, "items": {"type": "string", "maxLength": 80}},
        },
    }


def with_expected_result(schema):
    schema = copy.deepcopy(schema)
    step = schema["properties"]["steps"]["items"]
    step["properties"]["expected_result"] = dict(EXPECTED_RESULT)
    step["required"].append("expected_result")
    return schema


def chat_tool(params):
    return {"type": "function", "function": {"name": "navigate_step", "description": CHAT_TOOL,
                                             "parameters": params}}


def flat_tool(params):
    return {"type": "function", "name": "navigate_step", "description": CHAT_TOOL, "parameters": params}


def anthropic_tool(params):
    return {"name": "navigate_step", "description": ANTHROPIC_TOOL, "cache_control": {"type": "ephemeral"},
            "input_schema": params}


def gemini_declaration(params):
    return {"name": "navigate_step", "description": ANTHROPIC_TOOL, "parameters": params}


FORMS = {
    "chat_tool": lambda er: chat_tool(parameters(CHAT_BBOX) if not er else with_expected_result(parameters(CHAT_BBOX))),
    "flat_tool": lambda er: flat_tool(parameters(CHAT_BBOX) if not er else with_expected_result(parameters(CHAT_BBOX))),
    "anthropic_tool": lambda er: anthropic_tool(
        parameters(ANTHROPIC_BBOX) if not er else with_expected_result(parameters(ANTHROPIC_BBOX))),
    "gemini_declaration": lambda er: gemini_declaration(
        parameters(GEMINI_BBOX) if not er else with_expected_result(parameters(GEMINI_BBOX))),
    "ollama_format": lambda er: ollama() if not er else with_expected_result(ollama()),
}

for name, build in FORMS.items():
    for er, suffix in ((False, ".json"), (True, ".expected.json")):
        text = json.dumps(build(er), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        (OUT / (name + suffix)).write_bytes(text.encode("utf-8"))
