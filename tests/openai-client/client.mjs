// OpenAI client libraries from npm (written elsewhere) against the real backend and a scripted upstream: each
// library (openai 4 and 6, the AI SDK with .chat() and with its default Responses model, LangChain) through the
// same table of cases. The upstream is reached directly and, for the abort, also through ambrel-local.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [cacheDir, backendBinary, ambrelBinary] = process.argv.slice(2);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const load = createRequire(path.join(cacheDir, 'package.json'));
const openai4 = load('openai4');
const openai6 = load('openai6');
const ai = load('ai');
const { createOpenAI } = load('@ai-sdk/openai');
const { ChatOpenAI } = load('@langchain/openai');
const { HumanMessage, ToolMessage } = load('@langchain/core/messages');
const { z } = load('zod');

// ---- The scripted upstream: the last user message says what to do ("<KIND> <tag>"), and every call is recorded.

const calls = [];
const closedEarly = new Set();
const contextTooLong = { message: 'Maximum context length is 8192 tokens', type: 'invalid_request_error',
    param: 'messages', code: 'context_length_exceeded' };
const rateLimited = { message: 'Rate limit reached', type: 'requests', param: null, code: 'rate_limit_exceeded' };
const answers = { WHOLE: 'Merhaba', SHORT: 'Kısa', JSON: '{"ad":"Ada"}' };

function lastUserText(body) {
    const users = body.messages.filter((message) => message.role === 'user');
    const content = users[users.length - 1]?.content ?? '';
    return typeof content === 'string' ? content : content.map((part) => part.text).join('\n');
}

function chunk(delta, finish = null) {
    return { id: 'up-1', object: 'chat.completion.chunk', model: 'up-model',
        choices: [{ index: 0, delta, finish_reason: finish }] };
}

function sendEvents(response, events, usage, body) {
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    for (const event of events)
        response.write(`data: ${JSON.stringify(event)}\n\n`);
    if (body.stream_options?.include_usage)
        response.write(`data: ${JSON.stringify({ id: 'up-1', choices: [], usage })}\n\n`);
    response.end('data: [DONE]\n\n');
}

function answer(response, body, message, finish) {
    const usage = { prompt_tokens: 11, completion_tokens: 3 };
    if (!body.stream) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ id: 'up-1', object: 'chat.completion', model: 'up-model',
            choices: [{ index: 0, message: { role: 'assistant', ...message }, finish_reason: finish }], usage }));
        return;
    }
    const events = [];
    if (message.tool_calls) {
        const [call] = message.tool_calls;
        events.push(chunk({ role: 'assistant', tool_calls: [{ index: 0, id: call.id, type: 'function',
            function: { name: call.function.name, arguments: '' } }] }));
        for (const piece of ['{', '}'])
            events.push(chunk({ tool_calls: [{ index: 0, function: { arguments: piece } }] }));
    } else {
        for (const piece of message.content.match(/.{1,3}/gsu))
            events.push(chunk({ content: piece }));
    }
    events.push(chunk({}, finish));
    sendEvents(response, events, usage, body);
}

function upstreamAnswer(request, response, body) {
    const text = lastUserText(body);
    const [kind, tag] = text.split(' ');
    calls.push({ kind, tag, body });
    if (kind === 'E400' || kind === 'E429') {
        response.writeHead(kind === 'E400' ? 400 : 429,
            { 'Content-Type': 'application/json', ...(kind === 'E429' ? { 'Retry-After': '0' } : {}) });
        response.end(JSON.stringify({ error: kind === 'E400' ? contextTooLong : rateLimited }));
        return;
    }
    if (kind === 'EXHAUST') {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ id: 'up-1', choices: [{ index: 0, message: { role: 'assistant',
            content: 'Uzun' }, finish_reason: 'stop' }], usage: { prompt_tokens: 11, completion_tokens: 3000000 } }));
        return;
    }
    if (kind === 'TOOL') {
        if (body.messages.some((message) => message.role === 'tool'))
            return answer(response, body, { content: 'Saat 12:00' }, 'stop');
        return answer(response, body, { content: null, tool_calls: [{ id: 'call_1', type: 'function',
            function: { name: 'saat', arguments: '{}' } }] }, 'tool_calls');
    }
    if (kind === 'BREAK' || kind === 'ABORT') {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(`data: ${JSON.stringify(chunk({ role: 'assistant', content: 'Bir ' }))}\n\n`);
        response.write(`data: ${JSON.stringify(chunk({ content: 'iki ' }))}\n\n`);
        if (kind === 'BREAK') {
            setTimeout(() => response.socket.destroy(), 50);
            return;
        }
        // Goes on for as long as anyone listens; only a closed connection ends it early.
        let sent = 0;
        const more = setInterval(() => {
            if (++sent > 200) {
                clearInterval(more);
                response.end('data: [DONE]\n\n');
                return;
            }
            response.write(`data: ${JSON.stringify(chunk({ content: '. ' }))}\n\n`);
        }, 50);
        response.on('close', () => {
            clearInterval(more);
            if (!response.writableFinished)
                closedEarly.add(tag);
        });
        return;
    }
    return answer(response, body, { content: answers[kind] ?? 'Merhaba' }, 'stop');
}

function callsOf(tag) {
    return calls.filter((call) => call.tag === tag);
}

// ---- The libraries, each behind the same small set of operations.

function openAiClient(module, base, key) {
    const OpenAI = module.OpenAI ?? module.default ?? module;
    return {
        errors: { badRequest: OpenAI.BadRequestError, rateLimit: OpenAI.RateLimitError },
        client: (options = {}) => new OpenAI({ apiKey: key, baseURL: `${base}/v1`, timeout: 30000, ...options }),
    };
}

function openAiAdapter(module) {
    return (base, key) => {
        const { errors, client } = openAiClient(module, base, key);
        const user = (text) => [{ role: 'user', content: text }];
        const saat = [{ type: 'function', function: { name: 'saat', description: 'Saat',
            parameters: { type: 'object', properties: {} } } }];
        return {
            whole: async (text) => (await client().chat.completions.create({ model: 'zinth-1', messages: user(text) }))
                .choices[0].message.content,
            streamed: async (text) => {
                let content = '';
                const stream = await client().chat.completions.create({ model: 'zinth-1', messages: user(text),
                    stream: true, stream_options: { include_usage: true } });
                for await (const part of stream)
                    content += part.choices[0]?.delta?.content ?? '';
                return content;
            },
            tools: async (text) => {
                const first = await client().chat.completions.create({ model: 'zinth-1', messages: user(text),
                    tools: saat });
                const call = first.choices[0].message.tool_calls[0];
                const second = await client().chat.completions.create({ model: 'zinth-1', tools: saat,
                    messages: [...user(text), first.choices[0].message,
                        { role: 'tool', tool_call_id: call.id, content: '12:00' }] });
                return second.choices[0].message.content;
            },
            structured: async (text) => JSON.parse((await client().chat.completions.create({ model: 'zinth-1',
                messages: user(text), response_format: { type: 'json_schema', json_schema: { name: 'kisi',
                    strict: true, schema: { type: 'object', properties: { ad: { type: 'string' } },
                        required: ['ad'], additionalProperties: false } } } })).choices[0].message.content),
            short: async (text) => (await client().chat.completions.create({ model: 'zinth-1', max_tokens: 50,
                messages: user(text) })).choices[0].message.content,
            // The client's own retries as shipped for a 400; one retry for a 429.
            failing: (text, retries) => client(retries === undefined ? {} : { maxRetries: retries })
                .chat.completions.create({ model: 'zinth-1', messages: user(text) }),
            expect400: (error) => error instanceof errors.badRequest && error.code === 'context_length_exceeded',
            expect429: (error) => error instanceof errors.rateLimit && error.code === 'rate_limit_exceeded',
            streamUntil: async (text, signal, onDelta) => {
                const stream = await client().chat.completions.create({ model: 'zinth-1', messages: user(text),
                    stream: true }, { signal });
                for await (const part of stream)
                    onDelta(part.choices[0]?.delta?.content ?? '');
            },
        };
    };
}

function aiSdkAdapter(kind) {
    return (base, key) => {
        const provider = createOpenAI({ apiKey: key, baseURL: `${base}/v1` });
        const model = kind === 'chat' ? provider.chat('zinth-1') : provider('zinth-1');
        const saat = ai.tool({ description: 'Saat', inputSchema: z.object({}), execute: async () => '12:00' });
        const callError = (error) => (ai.RetryError.isInstance(error) ? error.lastError : error);
        const isCallError = (error, status, code) => ai.APICallError.isInstance(callError(error))
            && callError(error).statusCode === status && callError(error).responseBody.includes(code);
        return {
            whole: async (text) => (await ai.generateText({ model, prompt: text })).text,
            streamed: async (text) => {
                let content = '';
                const result = ai.streamText({ model, prompt: text, onError: () => {} });
                for await (const part of result.fullStream) {
                    if (part.type === 'error')
                        throw part.error;
                    if (part.type === 'text-delta')
                        content += part.text;
                }
                return content;
            },
            tools: async (text) => (await ai.generateText({ model, prompt: text, tools: { saat },
                stopWhen: ai.stepCountIs(3) })).text,
            structured: async (text) => (await ai.generateObject({ model, prompt: text,
                schema: z.object({ ad: z.string() }) })).object,
            short: async (text) => (await ai.generateText({ model, prompt: text, maxOutputTokens: 50 })).text,
            failing: (text, retries) => ai.generateText({ model, prompt: text, ...(retries === undefined ? {}
                : { maxRetries: retries }) }),
            expect400: (error) => isCallError(error, 400, 'context_length_exceeded'),
            expect429: (error) => isCallError(error, 429, 'rate_limit_exceeded'),
            streamUntil: async (text, signal, onDelta) => {
                const result = ai.streamText({ model, prompt: text, abortSignal: signal, onError: () => {} });
                for await (const part of result.fullStream) {
                    if (part.type === 'error' || part.type === 'abort')
                        throw part.error ?? new Error('aborted');
                    if (part.type === 'text-delta')
                        onDelta(part.text);
                }
            },
        };
    };
}

function langChainAdapter(base, key) {
    const chat = (options = {}) => new ChatOpenAI({ model: 'zinth-1', apiKey: key, configuration: { baseURL: `${base}/v1` },
        maxRetries: 0, ...options });
    const saat = { type: 'function', function: { name: 'saat', description: 'Saat',
        parameters: { type: 'object', properties: {} } } };
    return {
        whole: async (text) => (await chat().invoke(text)).content,
        streamed: async (text) => {
            let content = '';
            for await (const part of await chat().stream(text))
                content += part.content;
            return content;
        },
        tools: async (text) => {
            const model = chat().bindTools([saat]);
            const question = new HumanMessage(text);
            const first = await model.invoke([question]);
            const call = first.tool_calls[0];
            return (await model.invoke([question, first, new ToolMessage({ tool_call_id: call.id, content: '12:00' })]))
                .content;
        },
        structured: async (text) => chat().withStructuredOutput(z.object({ ad: z.string() }), { name: 'kisi',
            method: 'jsonSchema' }).invoke(text),
        short: async (text) => (await chat({ maxTokens: 50 }).invoke(text)).content,
        // LangChain's own retries as shipped for a 400; one retry for a 429.
        failing: (text, retries) => chat({ maxRetries: retries ?? 6 }).invoke(text),
        expect400: (error) => error.constructor.name === 'BadRequestError' && error.code === 'context_length_exceeded',
        expect429: (error) => error.constructor.name === 'RateLimitError' && error.code === 'rate_limit_exceeded',
        streamUntil: async (text, signal, onDelta) => {
            for await (const part of await chat().stream(text, { signal }))
                onDelta(part.content);
        },
    };
}

const libraries = {
    'openai 4': openAiAdapter(openai4),
    'openai 6': openAiAdapter(openai6),
    'ai .chat()': aiSdkAdapter('chat'),
    'ai responses': aiSdkAdapter('responses'),
    langchain: langChainAdapter,
};

// ---- The cases: each runs against one library and checks what the library and the upstream saw.

async function rejects(promise) {
    try {
        await promise;
    } catch (error) {
        return error;
    }
    throw new Error('no error was raised');
}

// Streams until the second delta, then aborts; the upstream must see its connection closed.
async function abortAfterDeltas(library, tag) {
    const controller = new AbortController();
    let deltas = 0;
    // Some libraries end the stream quietly on an abort, others raise: either is fine.
    await library.streamUntil(`ABORT ${tag}`, controller.signal, (text) => {
        if (text && ++deltas === 2)
            controller.abort();
    }).catch(() => {});
    assert.equal(deltas >= 2, true, 'the stream ended before two deltas');
    const until = Date.now() + 10000;
    while (!closedEarly.has(tag) && Date.now() < until)
        await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(closedEarly.has(tag), 'the upstream did not see its connection closed');
}

const cases = {
    whole: async (library, tag) => assert.equal(await library.whole(`WHOLE ${tag}`), 'Merhaba'),
    streamed: async (library, tag) => assert.equal(await library.streamed(`WHOLE ${tag}`), 'Merhaba'),
    'tools round trip': async (library, tag) => {
        assert.equal(await library.tools(`TOOL ${tag}`), 'Saat 12:00');
        const [first, second] = callsOf(tag);
        assert.equal(first.body.tools[0].function.name, 'saat');
        const result = second.body.messages.find((message) => message.role === 'tool');
        assert.deepEqual([result.tool_call_id, result.content], ['call_1', '12:00']);
        assert.equal(second.body.messages.find((message) => message.tool_calls).tool_calls[0].id, 'call_1');
    },
    'structured output': async (library, tag) => {
        assert.deepEqual(await library.structured(`JSON ${tag}`), { ad: 'Ada' });
        assert.equal(callsOf(tag)[0].body.response_format?.type, 'json_schema');
    },
    'max_tokens 50': async (library, tag) => {
        assert.equal(await library.short(`SHORT ${tag}`), 'Kısa');
        const sent = callsOf(tag)[0].body;
        assert.equal(sent.max_tokens ?? sent.max_completion_tokens, 50);
    },
    'upstream 400': async (library, tag) => {
        const error = await rejects(library.failing(`E400 ${tag}`));
        assert.ok(library.expect400(error), `not the 400 it should be: ${error}`);
        assert.equal(callsOf(tag).length, 1);
    },
    'upstream 429': async (library, tag) => {
        const error = await rejects(library.failing(`E429 ${tag}`, 1));
        assert.ok(library.expect429(error), `not the 429 it should be: ${error}`);
        assert.equal(callsOf(tag).length, 2);
    },
    'stream broken after two deltas': async (library, tag) => {
        await rejects(library.streamed(`BREAK ${tag}`));
        assert.equal(callsOf(tag).length, 1);
    },
    abort: (library, tag) => abortAfterDeltas(library, tag),
    'abort through ambrel-local': (library, tag) => abortAfterDeltas(library.viaAmbrelLocal, tag),
};

// The model list and lookup, the usage of a stream when asked for, and the RateLimitError once the allowance
// is used up (on a backend with a small allowance).
async function catalogueAndAllowance(base, key, smallBase, poorKey) {
    const { client, errors } = openAiClient(openai6, base, key);
    const models = [];
    for await (const model of client().models.list())
        models.push(model.id);
    assert.deepEqual(models, ['zinth-1', 'zinth-1-fast', 'zinth-1-coder', 'zinth-1-reasoning']);
    assert.equal((await client().models.retrieve('zinth-1-coder')).id, 'zinth-1-coder');
    const missing = await rejects(client().models.retrieve('gpt-4o'));
    assert.equal(missing.status, 404);
    assert.equal(missing.code, 'model_not_found');

    let usage = null;
    const stream = await client().chat.completions.create({ model: 'zinth-1-fast', stream: true,
        stream_options: { include_usage: true }, messages: [{ role: 'user', content: 'WHOLE usage' }] });
    for await (const part of stream)
        usage = part.usage ?? usage;
    assert.deepEqual(usage, { prompt_tokens: 11, completion_tokens: 3, total_tokens: 14 });

    const poor = openAiClient(openai6, smallBase, poorKey).client({ maxRetries: 0 });
    await poor.chat.completions.create({ model: 'auto', messages: [{ role: 'user', content: 'EXHAUST poor' }] });
    const refused = await rejects(poor.chat.completions.create({ model: 'auto',
        messages: [{ role: 'user', content: 'WHOLE poor' }] }));
    assert.ok(refused instanceof errors.rateLimit, `not a RateLimitError: ${refused}`);
    assert.equal(refused.status, 429);
    assert.equal(refused.type, 'insufficient_quota');
    assert.match(refused.message, /renews at \d{4}-\d\d-01T00:00:00\.000Z/);
    assert.equal(callsOf('poor').length, 1);
}

// ---- The processes: the backend (twice: to the upstream, and to ambrel-local in front of it).

function listen(server) {
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function freePort() {
    const probe = http.createServer();
    const port = await listen(probe);
    await new Promise((resolve) => probe.close(resolve));
    return port;
}

function startProcess(args, readyText, options = {}) {
    const child = spawn(path.join(repo, 'scripts/devroot'), args, { detached: true,
        stdio: ['ignore', 'ignore', 'pipe'], ...options });
    let output = '';
    const ready = new Promise((resolve, reject) => {
        child.stderr.on('data', (data) => {
            output += data;
            if (output.includes(readyText))
                resolve();
        });
        child.on('exit', (code) => reject(new Error(`${args[0]} ended (${code}):\n${output}`)));
    });
    return { child, ready, output: () => output,
        stop: () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ } } };
}

// Under /tmp, which the build root shares with the host.
function startBackend(gatewayUrl, settings = []) {
    const dir = fs.mkdtempSync('/tmp/zinth-openai-client-');
    const port = freePort();
    return port.then((chosen) => {
        fs.mkdirSync(path.join(dir, 'config'));
        fs.writeFileSync(path.join(dir, 'config/zinth.conf'), [
            '[session]', 'secret=test-secret-0123456789abcdefghijklmnopqrstuvwxyzAB',
            '[database]', `path=${dir}/zinth.db`, '[server]', `port=${chosen}`,
            '[ambrel]', `base_url=${gatewayUrl}`, ...settings, ''].join('\n'));
        const env = { ...process.env };
        delete env.PORT;
        const backend = startProcess([backendBinary], 'ZINTH backend listening on port', { cwd: dir, env });
        const stop = backend.stop;
        backend.stop = () => { stop(); fs.rmSync(dir, { recursive: true, force: true }); };
        backend.base = `http://127.0.0.1:${chosen}`;
        return backend;
    });
}

async function post(base, route, body, token) {
    const headers = { 'Content-Type': 'application/json' };
    if (token)
        headers.Authorization = `Bearer ${token}`;
    return (await fetch(base + route, { method: 'POST', headers, body: JSON.stringify(body) })).json();
}

async function newKey(base, email = 'node@zinth.test') {
    const session = (await post(base, '/api/v1/auth/dev', { email })).token;
    const key = (await post(base, '/api/v1/keys', { name: 'npm clients' }, session)).key;
    assert.match(key, /^zk-/);
    return key;
}

async function main() {
    const upstream = http.createServer((request, response) => {
        let text = '';
        request.on('data', (data) => { text += data; });
        request.on('end', () => upstreamAnswer(request, response, JSON.parse(text)));
    });
    const upstreamUrl = `http://127.0.0.1:${await listen(upstream)}`;
    const ambrelPort = await freePort();
    const relay = startProcess([ambrelBinary, '--port', String(ambrelPort), '--upstream', upstreamUrl],
        'ambrel-local listening on');
    const direct = await startBackend(upstreamUrl);
    const relayed = await startBackend(`http://127.0.0.1:${ambrelPort}`);
    // One turn's longest answer nearly uses up this allowance.
    const small = await startBackend(upstreamUrl, ['[quota]', 'monthly_user_tokens=8300']);
    const processes = [direct, relayed, small, relay];
    const stop = () => {
        for (const process of processes)
            process.stop();
        upstream.close();
        upstream.closeAllConnections();
    };
    const limit = setTimeout(() => {
        console.error('openai client test: no end within 180 s');
        stop();
        process.exit(1);
    }, 180000);
    const failures = [];
    try {
        await Promise.all(processes.map((process) => process.ready));
        const directKey = await newKey(direct.base);
        const relayedKey = await newKey(relayed.base);
        const started = Date.now();
        for (const [name, make] of Object.entries(libraries)) {
            const library = make(direct.base, directKey);
            library.viaAmbrelLocal = make(relayed.base, relayedKey);
            const row = [];
            // The cases of one library run side by side; each has its own tag, so the upstream tells them apart.
            await Promise.all(Object.entries(cases).map(async ([caseName, run], index) => {
                const tag = `${name.replace(/\W/g, '')}${index}`;
                try {
                    await run(library, tag);
                    row[index] = 'ok';
                } catch (error) {
                    row[index] = 'FAILED';
                    failures.push(`${name} / ${caseName}: ${error.stack ?? error}`);
                }
            }));
            console.log(`${name.padEnd(14)} ${Object.keys(cases).map((caseName, i) => `${caseName}: ${row[i]}`).join(', ')}`);
        }
        console.log(`(${((Date.now() - started) / 1000).toFixed(1)} s)`);
        try {
            await catalogueAndAllowance(direct.base, directKey, small.base, await newKey(small.base, 'poor@zinth.test'));
        } catch (error) {
            failures.push(`models and allowance: ${error.stack ?? error}`);
        }
        if (failures.length > 0) {
            console.error(`openai client test: FAILED\n${failures.join('\n\n')}`);
            process.exitCode = 1;
        } else {
            console.log(`openai client test: passed (${Object.keys(libraries).length} libraries x ${Object.keys(cases).length} cases)`);
        }
    } catch (error) {
        console.error('openai client test: FAILED\n', error, '\nbackend output:\n', direct.output());
        process.exitCode = 1;
    } finally {
        clearTimeout(limit);
        stop();
    }
}

main();
