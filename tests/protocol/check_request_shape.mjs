// Type-checks the request bodies our clients send against the providers' own SDK request types:
// each body becomes an object literal assigned to the SDK's parameter type, so a misspelt member,
// a wrong nesting or a wrong value type fails `tsc --noEmit`.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const work = resolve(process.env.KORIVANE_PROTOCOL_WORK_DIR ?? join(here, '.work'), 'request_shape');
const bodiesProgram = process.env.KORIVANE_REQUEST_BODIES;
if (!bodiesProgram) throw new Error('KORIVANE_REQUEST_BODIES names the program that writes the bodies');

rmSync(work, { recursive: true, force: true });
const bodies = join(work, 'bodies');
const sources = join(work, 'src');
mkdirSync(sources, { recursive: true });
execFileSync(bodiesProgram, [bodies], { stdio: 'inherit' });

// The Gemini service reads its JSON with the protocol-buffer mapping, which takes a field's
// original snake_case name as well as its lowerCamelCase one; the SDK's types know only the
// latter, so names are compared in that form.
function camelKeys(value) {
    if (Array.isArray(value)) return value.map(camelKeys);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(
        Object.entries(value).map(([key, member]) => [
            key.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase()),
            // A schema's property names are the answer's own, not protocol fields.
            key === 'properties' ? Object.fromEntries(Object.entries(member).map(([k, v]) => [k, camelKeys(v)])) : camelKeys(member),
        ]),
    );
}

// The same mapping reads enum values by name in any case and 64-bit integers from JSON numbers or
// strings; the SDK's Schema type spells them as Type members and strings.
function protoSchema(value) {
    if (Array.isArray(value)) return value.map(protoSchema);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(
        Object.entries(value).map(([key, member]) => {
            if (key === 'type' && typeof member === 'string') return [key, `@@Type.${member.toUpperCase()}@@`];
            if (['minItems', 'maxItems', 'minLength', 'maxLength'].includes(key)) return [key, String(member)];
            if (key === 'properties') return [key, Object.fromEntries(Object.entries(member).map(([k, v]) => [k, protoSchema(v)]))];
            return [key, protoSchema(member)];
        }),
    );
}

// Members outside the schema whose values are enums in the SDK's types.
const GEMINI_ENUMS = { mode: 'FunctionCallingConfigMode', thinkingLevel: 'ThinkingLevel' };
function protoEnums(value) {
    if (Array.isArray(value)) return value.map(protoEnums);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(
        Object.entries(value).map(([key, member]) =>
            GEMINI_ENUMS[key] && typeof member === 'string'
                ? [key, `@@${GEMINI_ENUMS[key]}.${member.toUpperCase()}@@`]
                : [key, protoEnums(member)],
        ),
    );
}

function geminiWire(body) {
    const wire = camelKeys(body);
    if (wire.toolConfig) wire.toolConfig = protoEnums(wire.toolConfig);
    if (wire.generationConfig) wire.generationConfig = protoEnums(wire.generationConfig);
    for (const tool of wire.tools ?? [])
        for (const declaration of tool.functionDeclarations ?? [])
            if (declaration.parameters) declaration.parameters = protoSchema(declaration.parameters);
    return wire;
}

// The Responses types mark as required two members the service documents with defaults (a
// function tool's "strict", an input picture's "detail"), and give an assistant message no
// output_text parts although the service takes them, so those are loosened; every name and
// nesting is still checked.
const responsesTypes = `
import type { EasyInputMessage, FunctionTool, ResponseCreateParamsStreaming, ResponseInputFile, ResponseInputImage, ResponseInputItem, ResponseInputText, Tool } from 'openai/resources/responses/responses';
type Loose<T, K extends keyof T> = Omit<T, K> & Partial<Pick<T, K>>;
type WireTool = Exclude<Tool, FunctionTool> | Loose<FunctionTool, 'strict'>;
type WireContent = ResponseInputText | Loose<ResponseInputImage, 'detail'> | ResponseInputFile;
type WireMessage =
    | (Omit<EasyInputMessage, 'content' | 'role'> & { role: 'user' | 'system' | 'developer'; content: string | WireContent[] })
    | (Omit<EasyInputMessage, 'content' | 'role'> & { role: 'assistant'; content: string | { type: 'output_text'; text: string }[] });
type WireItem = Exclude<ResponseInputItem, EasyInputMessage | ResponseInputItem.Message> | WireMessage;
type WireBody = Omit<ResponseCreateParamsStreaming, 'tools' | 'input'> & { tools?: WireTool[]; input?: string | WireItem[] };`;

// Each provider: the SDK type the body must satisfy and any reshaping of the body first.
const providers = {
    anthropic: {
        imports: `import type { MessageCreateParamsStreaming } from '@anthropic-ai/sdk/resources/messages';`,
        type: 'MessageCreateParamsStreaming',
    },
    chat: {
        imports: `import type { ChatCompletionCreateParamsStreaming } from 'openai/resources/chat/completions';`,
        // Qwen's switch for thinking is its own addition to the chat-completions request.
        type: 'ChatCompletionCreateParamsStreaming & { enable_thinking?: boolean }',
    },
    responses: {
        imports: responsesTypes,
        type: 'WireBody',
    },
    gemini: {
        // The SDK's generateContent parameters wrap the wire body's members in a config object, so
        // each wire member is checked against the SDK type of that member.
        imports: `import { FunctionCallingConfigMode, ThinkingLevel, Type, type Content, type GenerationConfig, type Tool, type ToolConfig } from '@google/genai';`,
        type: `{ contents: Content[]; systemInstruction?: Content; tools?: Tool[]; toolConfig?: ToolConfig; generationConfig?: GenerationConfig }`,
        reshape: geminiWire,
    },
    ollama: {
        imports: `import type { ChatRequest } from 'ollama';`,
        type: 'ChatRequest',
    },
};

const seen = {};
for (const file of readdirSync(bodies).sort()) {
    const provider = file.split('-')[0];
    const target = providers[provider];
    if (!target) continue;
    seen[provider] = (seen[provider] ?? 0) + 1;
    let body = JSON.parse(readFileSync(join(bodies, file), 'utf8'));
    if (target.reshape) body = target.reshape(body);
    const name = file.replace(/\.json$/, '').replace(/[^A-Za-z0-9_]/g, '_');
    writeFileSync(
        join(sources, `${name}.ts`),
        `${target.imports}\nexport const body: ${target.type} = ${JSON.stringify(body, null, 2).replace(/"@@([A-Za-z]+\.[A-Z_]+)@@"/g, '$1')};\n`,
    );
}
for (const provider of Object.keys(providers)) {
    if (!seen[provider]) throw new Error(`no ${provider} request bodies were written`);
}

// The generated files live outside this folder, so the SDKs are found through paths.
const modules = join(here, 'node_modules');
writeFileSync(
    join(work, 'tsconfig.json'),
    JSON.stringify({
        compilerOptions: {
            strict: true,
            noEmit: true,
            target: 'es2022',
            module: 'esnext',
            moduleResolution: 'bundler',
            skipLibCheck: true,
            types: [],
            paths: { '*': [`${modules}/*`, `${modules}/@types/*`] },
        },
        include: ['src/*.ts'],
    }),
);
try {
    execFileSync(process.execPath, [join(modules, 'typescript', 'bin', 'tsc'), '-p', join(work, 'tsconfig.json')], {
        stdio: 'inherit',
    });
} catch {
    console.error('request bodies do not match the SDK request types (see above)');
    process.exit(1);
}
console.log(`request shapes: ${Object.entries(seen).map(([p, n]) => `${p} ${n}`).join(', ')} bodies type-checked`);
