// Replays each recorded stream from one local server, cut into small network writes, to the
// provider's official SDK and to our stream-reading layer, and compares what the two assembled:
// tool arguments, text, reasoning kept apart, token usage and errors. Then reads every event
// stream with eventsource-parser and with our reader, both fed the bytes cut at every place.
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { isDeepStrictEqual, promisify } from 'node:util';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { GoogleGenAI } from '@google/genai';
import { Ollama } from 'ollama';
import { createParser } from 'eventsource-parser';

const here = fileURLToPath(new URL('.', import.meta.url));
const recorded = process.env.KORIVANE_PROVIDER_STREAMS_DIR;
const replayProgram = process.env.KORIVANE_STREAM_REPLAY;
if (!recorded || !replayProgram) throw new Error('KORIVANE_PROVIDER_STREAMS_DIR and KORIVANE_STREAM_REPLAY must be set');
const ours = join(here, 'fixtures');
const run = promisify(execFile);

const LOOK_NAMES = ['inspect', 'read_text', 'recall', 'ui_tree'];

const fixtures = [
    ['anthropic', join(recorded, 'anthropic_tool_use.sse')],
    ['anthropic', join(recorded, 'anthropic_tool_use_sdk_fixture.sse')],
    ['anthropic', join(recorded, 'anthropic_error_overloaded.sse')],
    ['anthropic', join(recorded, 'anthropic_error_midstream.sse')],
    ['anthropic', join(ours, 'anthropic_thinking_multibyte.sse')],
    ['anthropic', join(ours, 'anthropic_cumulative_usage.sse')],
    ['chat', join(recorded, 'openai_chat_tool_call.sse')],
    ['chat', join(recorded, 'openai_chat_parallel_tool_calls.sse')],
    ['chat', join(ours, 'chat_reasoning_multibyte.sse')],
    ['responses', join(recorded, 'openai_responses_function_call.sse')],
    ['responses', join(recorded, 'openai_responses_text.sse')],
    ['responses', join(ours, 'responses_look_pass.sse')],
    ['responses', join(ours, 'responses_answer_multibyte.sse')],
    ['gemini', join(recorded, 'gemini_function_call.sse')],
    ['gemini', join(recorded, 'gemini_text.sse')],
    ['gemini', join(recorded, 'gemini_function_call_args.sse')],
    ['gemini', join(ours, 'gemini_look_pass.sse')],
    ['gemini', join(ours, 'gemini_answer_multibyte.sse')],
    ['ollama', join(recorded, 'ollama_chat.ndjson')],
    ['ollama', join(recorded, 'ollama_chat_tool_call.ndjson')],
    ['ollama', join(recorded, 'ollama_generate_error_midstream.ndjson')],
    ['ollama', join(ours, 'ollama_multibyte.ndjson')],
];

// Network writes of these sizes in turn, so that lines, JSON and UTF-8 characters arrive split.
const WRITE_SIZES = [1, 2, 3, 5, 7, 11, 64];

async function serve(bytes, contentType, handler) {
    const server = createServer(async (request, response) => {
        request.resume();
        await new Promise((done) => request.on('end', done));
        response.socket.setNoDelay(true);
        response.writeHead(200, { 'content-type': contentType, 'cache-control': 'no-cache' });
        for (let at = 0, turn = 0; at < bytes.length; turn += 1) {
            const size = WRITE_SIZES[turn % WRITE_SIZES.length];
            response.write(bytes.subarray(at, at + size));
            at += size;
            await new Promise((done) => setImmediate(done));
        }
        response.end();
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    try {
        return await handler(`http://127.0.0.1:${server.address().port}`);
    } finally {
        server.closeAllConnections();
        await new Promise((done) => server.close(done));
    }
}

const PATHS = {
    anthropic: '/v1/messages',
    chat: '/v1/chat/completions',
    responses: '/v1/responses',
    gemini: '/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse',
    ollama: '/api/chat',
};

async function ourReading(provider, base) {
    const { stdout } = await run(replayProgram, [provider, base + PATHS[provider]]);
    return JSON.parse(stdout);
}

const parsedOrText = (text) => {
    try {
        return JSON.parse(text);
    } catch {
        return text;
    }
};

// --- what each SDK assembles, and what of ours must equal it ------------------------------------

async function anthropic(base, mine) {
    const client = new Anthropic({ apiKey: 'test', baseURL: base, maxRetries: 0 });
    let message;
    try {
        message = await client.messages
            .stream({ model: 'claude-sonnet-4-5', max_tokens: 1024, messages: [{ role: 'user', content: 'hi' }] })
            .finalMessage();
    } catch (error) {
        const detail = error.error?.error ?? {};
        return [['an error naming the type and message', true, Boolean(mine.error?.includes(detail.type) && mine.error?.includes(detail.message))]];
    }
    const tool = message.content.filter((block) => block.type === 'tool_use').at(-1);
    return [
        ['tool name', tool?.name ?? '', mine.tool_name],
        ['tool arguments', tool?.input ?? null, mine.arguments ? parsedOrText(mine.arguments) : null],
        ['text', message.content.filter((block) => block.type === 'text').map((block) => block.text).join(''), mine.text],
        [
            'usage',
            {
                input_tokens: message.usage.input_tokens,
                cache_creation_input_tokens: message.usage.cache_creation_input_tokens ?? 0,
                cache_read_input_tokens: message.usage.cache_read_input_tokens ?? 0,
                output_tokens: message.usage.output_tokens,
            },
            mine.usage,
        ],
    ];
}

async function chat(base, mine) {
    const client = new OpenAI({ apiKey: 'test', baseURL: `${base}/v1`, maxRetries: 0 });
    const stream = client.chat.completions.stream({
        model: 'deepseek-chat',
        messages: [{ role: 'user', content: 'hi' }],
        stream_options: { include_usage: true },
    });
    // DeepSeek's reasoning is its own addition to the chunk, kept by the SDK as it comes.
    let reasoning = '';
    stream.on('chunk', (chunk) => {
        for (const choice of chunk.choices) reasoning += choice.delta?.reasoning_content ?? '';
    });
    const completion = await stream.finalChatCompletion();
    const choice = completion.choices[0];
    return [
        [
            'tool calls',
            (choice.message.tool_calls ?? []).map((call) => ({ id: call.id, name: call.function.name, arguments: call.function.arguments })),
            mine.tool_calls,
        ],
        ['content', choice.message.content ?? '', mine.content],
        ['reasoning', reasoning, mine.reasoning],
        ['finish reason', choice.finish_reason, mine.finish_reason],
        ['usage', { prompt_tokens: completion.usage?.prompt_tokens ?? 0, completion_tokens: completion.usage?.completion_tokens ?? 0 }, mine.usage],
    ];
}

async function responses(base, mine) {
    const client = new OpenAI({ apiKey: 'test', baseURL: `${base}/v1`, maxRetries: 0 });
    const response = await client.responses.stream({ model: 'gpt-5-mini', input: 'hi' }).finalResponse();
    const call = response.output.filter((item) => item.type === 'function_call').at(-1);
    return [
        ['call name', call?.name ?? '', mine.call_name],
        ['call id', call?.call_id ?? '', mine.call_id],
        ['arguments', call?.arguments ?? '', mine.arguments],
        ['text', response.output_text, mine.text],
        ['response id', response.id, mine.response_id],
        ['usage', { input_tokens: response.usage?.input_tokens ?? 0, output_tokens: response.usage?.output_tokens ?? 0 }, mine.usage],
    ];
}

async function gemini(base, mine) {
    const ai = new GoogleGenAI({ apiKey: 'test', httpOptions: { baseUrl: base } });
    const stream = await ai.models.generateContentStream({ model: 'gemini-2.5-flash', contents: 'hi' });
    let answer = null;
    let look = null;
    let text = '';
    let thoughts = '';
    let usage = null;
    for await (const chunk of stream) {
        for (const part of chunk.candidates?.[0]?.content?.parts ?? []) {
            if (part.functionCall?.name === 'navigate_step') answer = part.functionCall.args ?? null;
            else if (LOOK_NAMES.includes(part.functionCall?.name))
                look = { name: part.functionCall.name, args: part.functionCall.args ?? null };
            else if (typeof part.text === 'string') {
                if (part.thought) thoughts += part.text;
                else text += part.text;
            }
        }
        if (chunk.usageMetadata) usage = chunk.usageMetadata;
    }
    return [
        ['navigate_step arguments', answer, mine.arguments ? parsedOrText(mine.arguments) : null],
        ['look call', look, mine.look_call],
        ['text', text, mine.text],
        ['thought summaries', thoughts, mine.thought_text],
        [
            'usage',
            usage && {
                promptTokenCount: usage.promptTokenCount ?? 0,
                cachedContentTokenCount: usage.cachedContentTokenCount ?? 0,
                candidatesTokenCount: usage.candidatesTokenCount ?? 0,
                thoughtsTokenCount: usage.thoughtsTokenCount ?? 0,
            },
            mine.usage,
        ],
    ];
}

async function ollama(base, mine) {
    const client = new Ollama({ host: base });
    let content = '';
    let usage = { prompt_eval_count: 0, eval_count: 0 };
    try {
        const stream = await client.chat({ model: 'llava', messages: [{ role: 'user', content: 'hi' }], stream: true });
        for await (const part of stream) {
            content += part.message?.content ?? '';
            if (part.prompt_eval_count != null) usage = { ...usage, prompt_eval_count: part.prompt_eval_count };
            if (part.eval_count != null) usage = { ...usage, eval_count: part.eval_count };
        }
    } catch (error) {
        return [['the error text', `Ollama error: ${error.message}`, mine.error]];
    }
    return [
        ['content', content, mine.content],
        ['usage', usage, mine.usage],
    ];
}

const sdks = { anthropic, chat, responses, gemini, ollama };

// --- the event-stream reader --------------------------------------------------------------------

// eventsource-parser reads text: a decoder in streaming mode joins the characters a cut splits.
function parserEvents(pieces) {
    const events = [];
    let lastId = '';
    const parser = createParser({
        onEvent(event) {
            if (event.id !== undefined) lastId = event.id;
            events.push({ event: event.event || 'message', data: event.data, id: lastId });
        },
    });
    const decoder = new TextDecoder('utf-8', { ignoreBOM: false });
    for (const piece of pieces) parser.feed(decoder.decode(piece, { stream: true }));
    parser.feed(decoder.decode());
    return events;
}

function cuts(bytes) {
    const all = [];
    for (let at = 0; at <= bytes.length; at += 1) all.push([`cut at ${at}`, [bytes.subarray(0, at), bytes.subarray(at)]]);
    for (let size = 1; size <= 7; size += 1) {
        const pieces = [];
        for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.subarray(at, at + size));
        all.push([`pieces of ${size}`, pieces]);
    }
    return all;
}

// --- the checks ---------------------------------------------------------------------------------

const failures = [];
let compared = 0;
for (const [provider, file] of fixtures) {
    const bytes = readFileSync(file);
    const name = file.split('/').at(-1);
    const contentType = provider === 'ollama' ? 'application/x-ndjson' : 'text/event-stream';
    try {
        const mine = await serve(bytes, contentType, (base) => ourReading(provider, base));
        const checks = await serve(bytes, contentType, (base) => sdks[provider](base, mine));
        if (process.env.PROTOCOL_VERBOSE) console.log(name, JSON.stringify(checks));
        for (const [what, sdk, ourValue] of checks) {
            compared += 1;
            if (!isDeepStrictEqual(sdk, ourValue))
                failures.push(`${name}: ${what}: the SDK assembled ${JSON.stringify(sdk)}, we ${JSON.stringify(ourValue)}`);
        }
    } catch (error) {
        failures.push(`${name}: ${error.stack ?? error}`);
    }
}

const sseFiles = [...new Set(fixtures.filter(([provider]) => provider !== 'ollama').map(([, file]) => file))];
sseFiles.push(join(ours, 'sse_framing.sse'));
for (const file of sseFiles) {
    const name = file.split('/').at(-1);
    const bytes = readFileSync(file);
    const { stdout } = await run(replayProgram, ['sse', file], { maxBuffer: 64 << 20 });
    const mine = JSON.parse(stdout);
    if (mine.cuts_that_differ.length) failures.push(`${name}: our reader reads differently when ${mine.cuts_that_differ.slice(0, 5).join(', ')}`);
    const whole = parserEvents([bytes]);
    compared += 1;
    if (!isDeepStrictEqual(whole, mine.events))
        failures.push(`${name}: eventsource-parser read ${JSON.stringify(whole)}, we ${JSON.stringify(mine.events)}`);
    for (const [how, pieces] of cuts(bytes)) {
        compared += 1;
        if (!isDeepStrictEqual(parserEvents(pieces), whole)) {
            failures.push(`${name}: eventsource-parser reads differently when ${how}`);
            break;
        }
    }
}

if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
}
console.log(`streams: ${fixtures.length} streams and ${sseFiles.length} event streams, ${compared} comparisons equal`);
