#!/usr/bin/python3
"""Reads what one guided task left in the data folder with Python's own json and csv modules, not
with the program's code, and prints every disagreement (exit status 1) or "ok".

    guided_task_files.py DATA_DIR FEED_FILE MODEL TASK KINDS [CORRECTION_NOTE]

KINDS lists the step-feed lines the run produced, in order ("guide,next,correction"): each guide or
correction line is one model request, each next line none.
"""
import csv
import glob
import json
import os
import sys

problems = []


def expect(condition, message):
    if not condition:
        problems.append(message)
    return condition


def ordered_pairs(pairs):
    return pairs


def keys_sorted(value):
    """True when every object in the parsed value (kept as lists of pairs) has its keys in order."""
    if isinstance(value, list) and all(isinstance(p, tuple) and len(p) == 2 for p in value) and value:
        keys = [k for k, _ in value]
        return keys == sorted(keys) and all(keys_sorted(v) for _, v in value)
    if isinstance(value, list):
        return all(keys_sorted(v) for v in value)
    return True


def json_lines(path):
    if not expect(os.path.exists(path), f"{os.path.basename(path)} missing"):
        return []
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if line]


def rect(box):
    return None if box is None else (box["x"], box["y"], box["width"], box["height"])


def main():
    data, feed_path, model, task, kinds = sys.argv[1:6]
    note = sys.argv[6] if len(sys.argv) > 6 else None
    kinds = kinds.split(",")
    requests = [k for k in kinds if k != "next"]

    # The step feed: one line per reply, keys sorted at every level.
    feed_text = json_lines(feed_path)
    feed = [json.loads(line) for line in feed_text]
    expect([line["kind"] for line in feed] == kinds, f"feed kinds {[line['kind'] for line in feed]}")
    for line in feed_text:
        expect(keys_sorted(json.loads(line, object_pairs_hook=ordered_pairs)), f"feed keys not sorted: {line[:80]}")

    # The session: the task, then the answers, the correction with its note, in order.
    sessions = glob.glob(os.path.join(data, "sessions", "*.json"))
    expect(len(sessions) == 1, f"{len(sessions)} session files")
    session = json.load(open(sessions[0], encoding="utf-8")) if sessions else {"conversation": []}
    turns = session.get("conversation", [])
    roles = [turn["role"] for turn in turns]
    expected_roles = [role for kind in requests for role in ("correction" if kind == "correction" else "user", "assistant")]
    expect(roles == expected_roles, f"session roles {roles}")
    if turns:
        expect(turns[0]["content"] == task, f"first turn {turns[0]['content']!r}")
    if "correction" in requests and len(turns) >= 4:
        correction = turns[2]["content"]
        expect(correction.startswith("The user pressed the 'wrong' button"), f"correction turn {correction[:80]!r}")
        expect(note is not None and note in correction, "correction turn without the note")

    # The prompt log: one line per request, chained by request id, each with its shot.
    prompts = [json.loads(line) for line in json_lines(os.path.join(data, "prompt_log.jsonl"))]
    expect([p["call_kind"] for p in prompts] == ["task" if k == "guide" else k for k in requests],
           f"call kinds {[p['call_kind'] for p in prompts]}")
    expect(all(p["session_id"] == session.get("id") for p in prompts), "prompt log session ids differ")
    for earlier, later in zip(prompts, prompts[1:]):
        expect(later["prev_request_id"] == earlier["request_id"], "prev_request_id does not chain")
    for p in prompts:
        shot = p.get("screenshot_file")
        path = os.path.join(data, shot) if shot else None
        if expect(path and os.path.exists(path), f"no screenshot file for {p['request_id']}"):
            expect(open(path, "rb").read(3) == b"\xff\xd8\xff", f"{shot} is not a JPEG")
    request_ids = [p["request_id"] for p in prompts]
    expect([line["request_id"] for line in feed if line["kind"] != "next"] == request_ids,
           "feed request ids differ from the prompt log's")

    # The timings: a header and one six-field row per request; the model's comma is quoted.
    with open(os.path.join(data, "model_timings.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    expect(rows[:1] == [["timestamp", "provider", "model", "elapsed_ms", "status", "steps"]], f"header {rows[:1]}")
    body = rows[1:]
    expect(len(body) == len(requests), f"{len(body)} timing rows")
    expect(all(len(row) == 6 for row in body), f"rows {body}")
    expect(all(row[1] == "ollama" and row[2] == model and row[4] == "ok" for row in body if len(row) == 6),
           f"rows {body}")
    expect([row[5] for row in body if len(row) == 6] ==
           [str(line["step_count"]) for line in feed if line["kind"] != "next"], f"steps {body}")

    # The locate log: one line per shown step, where the feed says the pointer went.
    locates = [json.loads(line) for line in json_lines(os.path.join(data, "locate_log.jsonl"))]
    expect([rect(l["final_bbox"]) for l in locates] == [rect((line.get("located") or {}).get("bbox")) for line in feed],
           f"locate boxes {[rect(l['final_bbox']) for l in locates]}")

    # The training feedback rows: nothing the user typed is kept for a model on this machine.
    feedback = [json.loads(line) for line in json_lines(os.path.join(data, "training", "feedback.jsonl"))]
    wanted = {"guide": "request", "next": "worked", "correction": "wrong_instruction"}
    expect([row["kind"] for row in feedback] == [wanted[k] for k in kinds], f"feedback kinds {[r['kind'] for r in feedback]}")
    expect(all(row["task_prompt"] is None and row["note"] is None for row in feedback), "typed text kept")

    for problem in problems:
        print(problem)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
