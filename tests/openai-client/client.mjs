// The openai package's client against the real backend and a scripted gateway: the model list, a whole answer,
// a streamed one with its usage, and the RateLimitError once the allowance is used up.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [cacheDir, backendBinary] = process.argv.slice(2);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const openai = createRequire(path.join(cacheDir, 'package.json'))('openai');
const OpenAI = openai.OpenAI ?? openai.default ?? openai;
const RateLimitError = openai.RateLimitError ?? OpenAI.RateLimitError;

const monthlyTokens = 20000;
const gatewayRequests = [];

// A gateway that answers "Merhaba" with 11 prompt and 3 completion tokens, and more than the whole allowance
// for a message that says EXHAUST.
function gatewayAnswer(request, response, body) {
    gatewayRequests.push(body);
    const last = body.messages[body.messages.length - 1].content;
    const usage = { prompt_tokens: 11, completion_tokens: last === 'EXHAUST' ? monthlyTokens : 3 };
    if (!body.stream) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ id: 'gw-1', model: 'gw-model', provider: 'gw',
            choices: [{ message: { role: 'assistant', content: 'Merhaba' }, finish_reason: 'stop' }], usage }));
        return;
    }
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const pieces = ['Mer', 'ha', 'ba'].map((content, i) => ({ id: 'gw-1', model: 'gw-model',
        choices: [{ delta: { content }, finish_reason: i === 2 ? 'stop' : null }] }));
    pieces.push({ id: 'gw-1', model: 'gw-model', choices: [], usage });
    for (const piece of pieces)
        response.write(`data: ${JSON.stringify(piece)}\n\n`);
    response.end('data: [DONE]\n\n');
}

function listen(server) {
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function freePort() {
    const probe = http.createServer();
    const port = await listen(probe);
    await new Promise((resolve) => probe.close(resolve));
    return port;
}

function startBackend(dir, port) {
    const env = { ...process.env };
    delete env.PORT;
    const child = spawn(path.join(repo, 'scripts/devroot'), [backendBinary], { cwd: dir, env, detached: true,
        stdio: ['ignore', 'ignore', 'pipe'] });
    let output = '';
    const ready = new Promise((resolve, reject) => {
        child.stderr.on('data', (data) => {
            output += data;
            if (output.includes('ZINTH backend listening on port'))
                resolve();
        });
        child.on('exit', (code) => reject(new Error(`backend ended (${code}):\n${output}`)));
    });
    return { child, ready, output: () => output };
}

async function post(base, route, body, token) {
    const headers = { 'Content-Type': 'application/json' };
    if (token)
        headers.Authorization = `Bearer ${token}`;
    const answer = await fetch(base + route, { method: 'POST', headers, body: JSON.stringify(body) });
    return answer.json();
}

async function main() {
    const gateway = http.createServer((request, response) => {
        let text = '';
        request.on('data', (data) => { text += data; });
        request.on('end', () => gatewayAnswer(request, response, JSON.parse(text)));
    });
    const gatewayPort = await listen(gateway);
    // Under /tmp, which the build root shares with the host.
    const dir = fs.mkdtempSync('/tmp/zinth-openai-client-');
    const port = await freePort();
    fs.mkdirSync(path.join(dir, 'config'));
    fs.writeFileSync(path.join(dir, 'config/zinth.conf'), [
        '[session]', 'secret=test-secret-0123456789abcdefghijklmnopqrstuvwxyzAB',
        '[database]', `path=${dir}/zinth.db`,
        '[server]', `port=${port}`,
        '[ambrel]', `base_url=http://127.0.0.1:${gatewayPort}`,
        '[quota]', `monthly_user_tokens=${monthlyTokens}`, ''].join('\n'));
    const backend = startBackend(dir, port);
    const stop = () => {
        try { process.kill(-backend.child.pid, 'SIGTERM'); } catch { /* already gone */ }
        gateway.close();
        fs.rmSync(dir, { recursive: true, force: true });
    };
    const limit = setTimeout(() => { console.error('openai client test: no end within 120 s'); stop(); process.exit(1); },
        120000);
    try {
        await backend.ready;
        const base = `http://127.0.0.1:${port}`;
        const session = (await post(base, '/api/v1/auth/dev', { email: 'node@zinth.test' })).token;
        const key = (await post(base, '/api/v1/keys', { name: 'openai npm' }, session)).key;
        assert.match(key, /^zk-/);
        const client = new OpenAI({ apiKey: key, baseURL: `${base}/v1`, maxRetries: 0, timeout: 30000 });

        const models = [];
        for await (const model of client.models.list())
            models.push(model.id);
        assert.deepEqual(models, ['zinth-1', 'zinth-1-fast', 'zinth-1-coder', 'zinth-1-reasoning']);

        const whole = await client.chat.completions.create({ model: 'zinth-1',
            messages: [{ role: 'system', content: 'Kısa yaz.' }, { role: 'user', content: 'Selam' }] });
        assert.equal(whole.object, 'chat.completion');
        assert.equal(whole.choices[0].message.content, 'Merhaba');
        assert.equal(whole.choices[0].finish_reason, 'stop');
        assert.deepEqual(whole.usage, { prompt_tokens: 11, completion_tokens: 3, total_tokens: 14 });

        const stream = await client.chat.completions.create({ model: 'zinth-1-fast', stream: true,
            stream_options: { include_usage: true }, messages: [{ role: 'user', content: 'Akıt' }] });
        let content = '';
        let usage = null;
        for await (const chunk of stream) {
            content += chunk.choices[0]?.delta?.content ?? '';
            if (chunk.usage)
                usage = chunk.usage;
        }
        assert.equal(content, 'Merhaba');
        assert.deepEqual(usage, { prompt_tokens: 11, completion_tokens: 3, total_tokens: 14 });
        assert.deepEqual(gatewayRequests.map((request) => [request.model, request.stream]),
            [['auto', false], ['auto', true]]);

        await client.chat.completions.create({ model: 'auto', messages: [{ role: 'user', content: 'EXHAUST' }] });
        await assert.rejects(
            client.chat.completions.create({ model: 'auto', messages: [{ role: 'user', content: 'Bir daha' }] }),
            (error) => {
                assert.ok(error instanceof RateLimitError, `not a RateLimitError: ${error}`);
                assert.equal(error.status, 429);
                assert.equal(error.type, 'insufficient_quota');
                assert.match(error.message, /renews at \d{4}-\d\d-01T00:00:00\.000Z/);
                return true;
            });
        assert.equal(gatewayRequests.length, 3);
        console.log('openai client test: passed (models, whole answer, stream with usage, RateLimitError)');
    } catch (error) {
        console.error('openai client test: FAILED\n', error, '\nbackend output:\n', backend.output());
        process.exitCode = 1;
    } finally {
        clearTimeout(limit);
        stop();
    }
}

main();
