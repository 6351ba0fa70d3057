// Compiles the five forms of the answer schema with ajv in strict mode (a misspelt keyword or a
// keyword in the wrong place fails) and checks sample answers that each form must take or refuse,
// with and without the expected-result addition.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';

const here = fileURLToPath(new URL('.', import.meta.url));
const work = resolve(process.env.KORIVANE_PROTOCOL_WORK_DIR ?? join(here, '.work'), 'schemas');
const bodiesProgram = process.env.KORIVANE_REQUEST_BODIES;
if (!bodiesProgram) throw new Error('KORIVANE_REQUEST_BODIES names the program that writes the schema forms');
rmSync(work, { recursive: true, force: true });
execFileSync(bodiesProgram, [work], { stdio: 'inherit' });

// Where each form keeps the schema of the answer.
const forms = {
    chat_tool: (form) => form.function.parameters,
    flat_tool: (form) => form.parameters,
    anthropic_tool: (form) => form.input_schema,
    gemini_declaration: (form) => form.parameters,
    ollama_format: (form) => form,
};
const TOOL_FORMS = ['chat_tool', 'flat_tool', 'anthropic_tool', 'gemini_declaration'];

const step = (extra = {}) => ({
    instruction: 'Click Save',
    checkpoint: true,
    target_text: 'Save',
    expected_result: 'The "Save As" dialog opens',
    ...extra,
});
const answer = (extra = {}, steps = [step()]) => ({ steps, state_summary: 'Saving', needs_input: false, ...extra });
const without = (object, key) => Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));
const all = (verdict) => ({ tool: verdict, ollama: verdict });

// Each sample: what the tool forms and the Ollama format say, without and with the addition.
const samples = [
    ['the smallest whole answer', answer(), { plain: all(true), expected: all(true) }],
    [
        'every member',
        answer(
            {
                goal: 'Save the report',
                plan_outline: ['Open the menu', 'Save'],
                plan_completed_count: 1,
                keep: ['Order 1234'],
                app_note: 'Word keeps Save in the File menu',
                suggested_tasks: ['Print it'],
            },
            [
                step({
                    target_role: 'button',
                    target_region: 'top-left',
                    target_nearby_text: 'File',
                    clipboard: 'report.docx',
                    target_bbox: [0.1, 0.2, 0.3, 0.4],
                    target_element_id: 12,
                }),
            ],
        ),
        { plain: all(true), expected: all(true) },
    ],
    [
        'a step without expected_result',
        answer({}, [without(step(), 'expected_result')]),
        { plain: all(true), expected: all(false) },
    ],
    [
        'expected_result that is no text',
        answer({}, [step({ expected_result: 3 })]),
        { plain: all(true), expected: all(false) },
    ],
    ['no needs_input', without(answer(), 'needs_input'), { plain: all(false), expected: all(false) }],
    ['no state_summary', without(answer(), 'state_summary'), { plain: all(false), expected: all(false) }],
    ['a step without checkpoint', answer({}, [without(step(), 'checkpoint')]), { plain: all(false), expected: all(false) }],
    ['a step without instruction', answer({}, [without(step(), 'instruction')]), { plain: all(false), expected: all(false) }],
    ['an unknown role', answer({}, [step({ target_role: 'toolbar' })]), { plain: all(false), expected: all(false) }],
    ['a fractional element id', answer({}, [step({ target_element_id: 2.5 })]), { plain: all(false), expected: all(false) }],
    ['four suggested tasks', answer({ suggested_tasks: ['a', 'b', 'c', 'd'] }), { plain: all(false), expected: all(false) }],
    ['needs_input as text', answer({ needs_input: 'no' }), { plain: all(false), expected: all(false) }],
    // The Ollama format is a smaller schema of its own: no region, bbox length or plan limits,
    // but at least one step, a target text, and length limits.
    [
        'an unknown region',
        answer({}, [step({ target_region: 'middle' })]),
        { plain: { tool: false, ollama: true }, expected: { tool: false, ollama: true } },
    ],
    [
        'a bbox of three numbers',
        answer({}, [step({ target_bbox: [1, 2, 3] })]),
        { plain: { tool: false, ollama: true }, expected: { tool: false, ollama: true } },
    ],
    [
        'nine milestones',
        answer({ plan_outline: ['1', '2', '3', '4', '5', '6', '7', '8', '9'] }),
        { plain: { tool: false, ollama: true }, expected: { tool: false, ollama: true } },
    ],
    ['no steps', answer({}, []), { plain: { tool: true, ollama: false }, expected: { tool: true, ollama: false } }],
    [
        'a step without target text',
        answer({}, [without(step(), 'target_text')]),
        { plain: { tool: true, ollama: false }, expected: { tool: true, ollama: false } },
    ],
    [
        'an instruction of 401 characters',
        answer({}, [step({ instruction: 'x'.repeat(401) })]),
        { plain: { tool: true, ollama: false }, expected: { tool: true, ollama: false } },
    ],
];

const failures = [];
let checked = 0;
for (const [form, pick] of Object.entries(forms)) {
    for (const variant of ['plain', 'expected']) {
        const schema = pick(JSON.parse(readFileSync(join(work, `schema-${form}-${variant}.json`), 'utf8')));
        const ajv = new Ajv({ strict: true, allErrors: true });
        let validate;
        try {
            validate = ajv.compile(schema);
        } catch (error) {
            failures.push(`${form} ${variant}: does not compile: ${error.message}`);
            continue;
        }
        const kind = TOOL_FORMS.includes(form) ? 'tool' : 'ollama';
        for (const [name, sample, verdicts] of samples) {
            const want = verdicts[variant][kind];
            const got = validate(sample);
            checked += 1;
            if (got !== want)
                failures.push(
                    `${form} ${variant}: ${name}: ${want ? 'refused' : 'taken'}` +
                        (validate.errors ? ` (${ajv.errorsText(validate.errors)})` : ''),
                );
        }
    }
}
if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
}
console.log(`answer schemas: ${Object.keys(forms).length} forms x 2 compiled, ${checked} samples as expected`);
