// The report and project tools through the official MCP client: a read tool
// with a read-only token, write tools with a write token, and the write
// tools' absence from a read-only token's list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { readOnlyToken, reportWithScreenshot, solidPNG, startServer } from './helpers.mjs';

let server, readToken, reportID;

async function connect(token) {
  const client = new Client({ name: 'talvenor-tests', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(server.url + '/mcp'), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

before(async () => {
  server = await startServer({ env: { TVN_PUBLIC_URL: 'https://feedback.example.org/' } });
  readToken = await readOnlyToken(server);
  reportID = await reportWithScreenshot(server, solidPNG(20, 20, [0, 0, 0]), { width: 20, height: 20, shapes: [] });
});

after(async () => {
  await server?.stop();
});

test('search_reports answers one indented JSON text with the report', async () => {
  const client = await connect(readToken);
  const res = await client.callTool({ name: 'search_reports', arguments: { limit: 500, offset: -3 } });
  assert.equal(res.isError, undefined);
  assert.equal(res.content.length, 1);
  const text = res.content[0].text;
  assert.match(text, /^\{\n "offset": 0,\n "reports": \[\n  \{\n/);
  const body = JSON.parse(text);
  assert.equal(body.total, 1);
  assert.equal(body.reports[0].id, reportID);
  assert.equal(body.reports[0].screenshot, true);
  assert.match(body.reports[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const bad = await client.callTool({ name: 'search_reports', arguments: { status: 'open' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'report.filterInvalid: status must be new, done, discarded, ticket or ticket_done');
  await client.close();
});

test('a read-only token lists no write tools; a write token lists them with their hints', async () => {
  const reader = await connect(readToken);
  const readNames = (await reader.listTools()).tools.map((t) => t.name);
  assert.ok(readNames.includes('get_embed_code'));
  assert.ok(!readNames.includes('create_project'));
  await reader.close();
  const writer = await connect(server.writeToken);
  const tools = (await writer.listTools()).tools;
  const create = tools.find((t) => t.name === 'create_project');
  assert.deepEqual(create.annotations, { destructiveHint: false });
  assert.deepEqual(tools.find((t) => t.name === 'update_project').annotations, { destructiveHint: false, idempotentHint: true });
  assert.deepEqual(tools.find((t) => t.name === 'get_embed_code').annotations, { readOnlyHint: true });
  await writer.close();
});

test('create_project, get_embed_code and add_report_note as the write token', async () => {
  const client = await connect(server.writeToken);
  const made = await client.callTool({
    name: 'create_project',
    arguments: { name: 'Docs site', origins: ['https://docs.example.com'], error_options: { console: true } },
  });
  assert.equal(made.isError, undefined, made.content[0].text);
  const { next, project } = JSON.parse(made.content[0].text);
  assert.equal(next, 'call get_embed_code to embed the widget');
  assert.deepEqual(project.origins, ['https://docs.example.com']);
  assert.equal(project.error_options.console, true);
  assert.equal(project.error_options.requests, true);

  const embed = await client.callTool({ name: 'get_embed_code', arguments: { project_id: project.id } });
  assert.match(embed.content[0].text, new RegExp(`<script src="https://feedback.example.org/embed.js" data-project="${project.key}"></script>\n`));

  const note = await client.callTool({ name: 'add_report_note', arguments: { report_id: reportID, text: ' seen ' } });
  const written = JSON.parse(note.content[0].text);
  assert.equal(written.author, 'Token: assistant');
  assert.equal(written.report_id, reportID);

  const report = JSON.parse((await client.callTool({ name: 'get_report', arguments: { report_id: reportID } })).content[0].text);
  assert.deepEqual(report.notes.map((n) => [n.kind, n.author, n.text]), [['internal note', 'Token: assistant', 'seen']]);
  assert.equal(report.email, undefined);
  await client.close();
});

test('create_ticket and create_test_task as the write token, read back with a read-only token', async () => {
  const writer = await connect(server.writeToken);
  const made = await writer.callTool({ name: 'create_ticket', arguments: { title: ' Dark screenshot ', report_ids: [reportID] } });
  assert.equal(made.isError, undefined, made.content[0].text);
  const ticket = JSON.parse(made.content[0].text);
  assert.deepEqual(Object.keys(ticket), ['column', 'error_group_id', 'id', 'project', 'reports', 'title']);
  assert.equal(ticket.title, 'Dark screenshot');
  assert.equal(ticket.reports, 1);
  assert.equal(ticket.error_group_id, 0);
  const none = await writer.callTool({ name: 'create_ticket', arguments: { title: 'x' } });
  assert.equal(none.isError, true);
  assert.equal(none.content[0].text, 'ticket.projectRequired: give project_id, report_ids or error_group_id');

  const project = JSON.parse((await writer.callTool({ name: 'list_projects', arguments: {} })).content[0].text).projects[0];
  const task = await writer.callTool({ name: 'create_test_task', arguments: { project_id: project.id, title: 'Try the cart', steps: ['Add', 'Pay'] } });
  assert.equal(task.isError, undefined, task.content[0].text);
  const { test_task: created } = JSON.parse(task.content[0].text);
  await writer.close();

  const reader = await connect(readToken);
  const read = JSON.parse((await reader.callTool({ name: 'get_ticket', arguments: { ticket_id: ticket.id } })).content[0].text);
  assert.equal(read.created_by, 'Token: assistant');
  assert.deepEqual(read.reports.map((r) => r.id), [reportID]);
  const listed = await reader.callTool({ name: 'list_test_tasks', arguments: { project_id: project.id } });
  assert.equal(listed.content.length, 1);
  assert.match(listed.content[0].text, /^\{\n "test_tasks": \[\n  \{\n   "active": true,/);
  const [only] = JSON.parse(listed.content[0].text).test_tasks;
  assert.equal(only.id, created.id);
  assert.deepEqual(only.steps, ['Add', 'Pay']);
  assert.deepEqual(only.progress, { open: 0, problem: 0, skipped: 0, worked: 0 });
  await assert.rejects(
    reader.callTool({ name: 'create_test_task', arguments: { project_id: project.id, title: 'x' } }),
    (e) => e.message.includes('unknown tool "create_test_task"'),
  );
  await reader.close();
});
