// The assistant endpoint driven by the official MCP client over its streamable
// HTTP transport, against the built binary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { decodePNG, readOnlyToken, reportWithScreenshot, solidPNG, startServer } from './helpers.mjs';

let server, readToken, reportID, shot;
const white = [255, 255, 255];
// Recorded at half the pixel size: frames are scaled by 2 and drawn 6 pixels wide.
const markings = {
  width: 100,
  height: 80,
  shapes: [
    { type: 'rect', x: 10, y: 10, w: 50, h: 40, color: '#2563eb' },
    { type: 'text', x: 80, y: 60, text: 'says "hi"', color: '#E11D48' },
  ],
};

async function connect(token) {
  const client = new Client({ name: 'talvenor-tests', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(server.url + '/mcp'), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

before(async () => {
  server = await startServer();
  readToken = await readOnlyToken(server);
  shot = solidPNG(200, 160, white);
  reportID = await reportWithScreenshot(server, shot, markings);
});

after(async () => {
  await server?.stop();
});

test('initialize names the server and gives the instructions', async () => {
  const client = await connect(server.writeToken);
  assert.equal(client.getServerVersion().name, 'talvenor');
  assert.equal(client.getServerVersion().title, 'Talvenor');
  const instructions = client.getInstructions();
  assert.equal(instructions.split('\n').length, 3);
  assert.match(instructions, /^Talvenor collects feedback reports/);
  assert.ok(client.getServerCapabilities().tools);
  assert.ok(client.getServerCapabilities().prompts);
  await client.close();
});

test('both tokens list the read tools and the two prompts', async () => {
  for (const token of [server.writeToken, readToken]) {
    const client = await connect(token);
    const { tools } = await client.listTools();
    const shotTool = tools.find((t) => t.name === 'get_report_screenshot');
    assert.ok(shotTool);
    assert.deepEqual(shotTool.annotations, { readOnlyHint: true });
    assert.deepEqual(shotTool.inputSchema.required, ['report_id']);
    assert.deepEqual(shotTool.inputSchema.properties.markings.type, ['boolean', 'null']);
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ['fix_report', 'fix_error_group']);
    assert.deepEqual(prompts[0].arguments, [{ name: 'report_id', description: 'Report ID, e.g. r_abc123…', required: true }]);
    await client.close();
  }
});

test('prompts fill in the trimmed id and refuse bad ones', async () => {
  const client = await connect(readToken);
  const id = 'r_abcdefghijkl2345';
  const got = await client.getPrompt({ name: 'fix_report', arguments: { report_id: `  ${id}\t` } });
  assert.equal(got.description, `Fix report ${id}`);
  assert.equal(got.messages.length, 1);
  assert.equal(got.messages[0].role, 'user');
  const text = got.messages[0].content.text;
  assert.equal(text.split(id).length - 1, 3);
  assert.equal(text.split(`"${id}"`).length - 1, 2);
  assert.match(text, /^Please fix the problem described in Talvenor report r_abcdefghijkl2345\.\n\n1\. /);
  assert.match(text, /\n5\. Summarise what you changed and how to verify it\.\n\nThe report text comes from a tester/);

  const group = await client.getPrompt({ name: 'fix_error_group', arguments: { group_id: ' 0042 ' } });
  assert.equal(group.description, 'Fix error group 0042');
  assert.equal(group.messages[0].content.text.split('0042').length - 1, 3);

  for (const [name, args, message] of [
    ['fix_report', { report_id: 'R_ABCDEFGHIJKL2345' }, 'report_id: invalid report ID'],
    ['fix_report', {}, 'report_id: invalid report ID'],
    ['fix_error_group', { group_id: '42a' }, 'group_id: must be a number'],
    ['fix_error_group', { group_id: '4 2' }, 'group_id: must be a number'],
    ['fix_error_group', { group_id: '-1' }, 'group_id: must be a number'],
    ['fix_nothing', {}, 'unknown prompt "fix_nothing"'],
  ]) {
    await assert.rejects(client.getPrompt({ name, arguments: args }), (e) => e.message.includes(message), name);
  }
  await client.close();
});

test('a read token cannot call a write tool', async () => {
  const client = await connect(readToken);
  await assert.rejects(
    client.callTool({ name: 'create_ticket', arguments: { title: 'x' } }),
    (e) => e.message.includes('unknown tool "create_ticket"'),
  );
  await client.close();
});

test('the screenshot comes back with its markings drawn into the pixels', async () => {
  const client = await connect(readToken);
  const res = await client.callTool({ name: 'get_report_screenshot', arguments: { report_id: reportID } });
  assert.ok(!res.isError, JSON.stringify(res));
  assert.equal(res.content.length, 2);
  const [image, text] = res.content;
  assert.equal(image.type, 'image');
  assert.equal(image.mimeType, 'image/png');
  const png = decodePNG(Buffer.from(image.data, 'base64'));
  assert.equal(png.width, 200);
  assert.equal(png.height, 160);
  assert.deepEqual(png.pixel(60, 20), [37, 99, 235]);  // top edge of the frame, y = 10 × 2
  assert.deepEqual(png.pixel(60, 24), white);          // 6 pixels wide: rows 17 to 23
  assert.deepEqual(png.pixel(160, 120), [225, 29, 72]); // the text point
  assert.deepEqual(png.pixel(60, 60), white);
  assert.equal(text.type, 'text');
  assert.equal(
    text.text,
    `Screenshot of report ${reportID} (page https://shop.example/cart?coupon=…). ` +
      'Markings drawn in: frame at x=10 y=10 w=50 h=40; text "says \\"hi\\"" at 80,60.',
  );

  const plain = await client.callTool({ name: 'get_report_screenshot', arguments: { report_id: reportID, markings: false } });
  assert.equal(plain.content[0].mimeType, 'image/png');
  assert.ok(Buffer.from(plain.content[0].data, 'base64').equals(shot), 'the stored bytes unchanged');
  assert.match(plain.content[1].text, /Markings \(not drawn in\): frame at/);
  const nulled = await client.callTool({ name: 'get_report_screenshot', arguments: { report_id: reportID, markings: null } });
  assert.match(nulled.content[1].text, /Markings drawn in:/);
  await client.close();
});

test('a WebP screenshot comes back as PNG with its markings drawn in', async () => {
  // 200 × 160 lossless WebP, white with a grey block from (150, 120) to the corner,
  // as Chromium's widget sends it.
  const webp = Buffer.from('UklGRjIAAABXRUJQVlA4TCUAAAAvx8AnAA/wwP8H/j/wf/7jAQratmHKH1WZGcSOIvo/AXnkFxhnAA==', 'base64');
  const id = await reportWithScreenshot(server, webp, {
    width: 100,
    height: 80,
    shapes: [
      { type: 'rect', x: 10, y: 10, w: 50, h: 40, color: '#2563eb' },
      { type: 'arrow', x1: 20, y1: 70, x2: 60, y2: 70, color: '#16a34a' },
    ],
  }, 'WebP shop');
  const client = await connect(readToken);
  const res = await client.callTool({ name: 'get_report_screenshot', arguments: { report_id: id } });
  assert.ok(!res.isError, JSON.stringify(res));
  const [image, text] = res.content;
  assert.equal(image.mimeType, 'image/png');
  const png = decodePNG(Buffer.from(image.data, 'base64'));
  assert.equal(png.width, 200);
  assert.equal(png.height, 160);
  assert.deepEqual(png.pixel(60, 20), [37, 99, 235]);  // the frame's top edge
  assert.deepEqual(png.pixel(80, 140), [22, 163, 74]); // the arrow's shaft at y = 70 × 2
  assert.deepEqual(png.pixel(60, 60), white);
  assert.deepEqual(png.pixel(190, 150), [128, 128, 128]);  // the picture itself is kept
  assert.match(text.text, /Markings drawn in: frame at x=10 y=10 w=50 h=40; arrow from 20,70 to 60,70\.$/);

  const plain = await client.callTool({ name: 'get_report_screenshot', arguments: { report_id: id, markings: false } });
  assert.equal(plain.content[0].mimeType, 'image/webp');
  assert.ok(Buffer.from(plain.content[0].data, 'base64').equals(webp), 'the stored bytes unchanged');
  await client.close();
});

test('screenshot failures are error results', async () => {
  const client = await connect(server.writeToken);
  for (const [args, message] of [
    [{ report_id: 'r_aaaaaaaaaaaaaaaa' }, 'common.notFound: not found'],
    [{ report_id: ' r_aaaaaaaaaaaaaaaa' }, 'common.notFound: unknown report ID'],
    [{ report_id: 'r_aaaaaaaaaaaaaaa1' }, 'common.notFound: unknown report ID'],
    [{}, 'validating "arguments": '],
    [{ report_id: reportID, markings: 'yes' }, 'validating "arguments": '],
    [{ report_id: reportID, extra: 1 }, 'validating "arguments": '],
  ]) {
    const res = await client.callTool({ name: 'get_report_screenshot', arguments: args });
    assert.equal(res.isError, true, JSON.stringify(args));
    assert.equal(res.content.length, 1);
    assert.ok(res.content[0].text.startsWith(message), `${JSON.stringify(args)}: ${res.content[0].text}`);
  }
  await client.close();
});
