// @vitest-environment node
// The page and the native command table are one contract, checked here from both sources:
// every command the page calls is a row of COMMANDS (native/src/app/commands.cpp), and
// every row is called by the page or listed below with who calls it instead. Names starting
// with "shell." are not checked here: they are the shell's own and its plug-in's.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const PAGE = join(ROOT, 'ui/src');
const TABLE = 'native/src/app/commands.cpp';
const WRAPPERS = 'ui/src/bridge/commands.js';

// Native commands the page never calls, as { name: 'who calls it, and why' }. Empty: the
// tray's handlers run the routines themselves rather than commands, and the end-to-end tests
// drive the page.
const CALLED_ELSEWHERE = {};

const SHELL_PREFIX = 'shell.';

// The names of COMMANDS, one row a line: {"name", task, body[, connects]},
function tableNames(source) {
  const open = source.match(/^constexpr auto COMMANDS = std::to_array<Command>\(\{$/m);
  if (!open) {
    throw new Error(`${TABLE}: no line "constexpr auto COMMANDS = std::to_array<Command>({" to read the table from`);
  }
  const rest = source.slice(open.index + open[0].length + 1);
  const close = rest.search(/^\}\);$/m);
  if (close < 0) {
    throw new Error(`${TABLE}: COMMANDS has no closing line "});"`);
  }
  const names = [];
  for (const line of rest.slice(0, close).split('\n')) {
    if (line.trim() === '' || line.trim().startsWith('//')) {
      continue;
    }
    const row = line.match(/^\s*\{"([^"]+)", (?:true|false), \w+(?:, (?:true|false))?\},$/);
    if (!row) {
      throw new Error(`${TABLE}: a row of COMMANDS this check cannot read (one row a line, {"name", task, body[, connects]},): ${line.trim()}`);
    }
    names.push(row[1]);
  }
  if (names.length === 0) {
    throw new Error(`${TABLE}: COMMANDS read as empty`);
  }
  return names;
}

// The command names a source invokes, each with the wrapper it is in (null outside one);
// an invoke whose name is not a literal fails, since this check could not see it.
function invokedNames(source, file) {
  const found = [];
  let wrapper = null;
  for (const line of source.split('\n')) {
    const exported = line.match(/^export (?:const|async function|function) (\w+)/);
    if (exported) {
      wrapper = exported[1];
    } else if (/^\S/.test(line) && !/^\s*[)}\]]/.test(line)) {
      wrapper = null;
    }
    for (const call of line.matchAll(/\binvoke\(([^,)]*)/g)) {
      if (/function\s+invoke\($/.test(line.slice(0, call.index + 'invoke('.length))) {
        continue;
      }
      const name = call[1].trim().match(/^'([^']+)'$/);
      if (!name) {
        throw new Error(`${file}: invoke(${call[1]}…) names its command with no literal; this check cannot read it`);
      }
      found.push({ name: name[1], wrapper });
    }
  }
  return found;
}

// The names imported from the command wrappers.
function importedWrappers(source) {
  const names = [];
  for (const found of source.matchAll(/import\s*\{([^}]*)\}\s*from\s*'[./]*(?:bridge\/)?commands\.js'/g)) {
    names.push(...found[1].split(',').map((name) => name.trim()).filter(Boolean));
  }
  return names;
}

function pageSources(folder = PAGE) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (relative(PAGE, path) !== 'test') {
        files.push(...pageSources(path));
      }
    } else if (/\.jsx?$/.test(entry.name) && !/\.test\.jsx?$/.test(entry.name)) {
      files.push(path);
    }
  }
  return files;
}

// Every command named in a page file, with where and whether the page calls it: a wrapper's
// command is called only once a page file imports the wrapper.
function pageInvokes() {
  const sources = pageSources().map((path) => ({ file: relative(ROOT, path), text: readFileSync(path, 'utf8') }));
  const imported = new Set(sources.filter((s) => s.file !== WRAPPERS).flatMap((s) => importedWrappers(s.text)));
  return sources.flatMap(({ file, text }) =>
    invokedNames(text, file).map(({ name, wrapper }) => ({
      name,
      where: wrapper === null ? file : `${file}, ${wrapper}`,
      called: file !== WRAPPERS || wrapper === null || imported.has(wrapper),
    })),
  );
}

describe('the page and the native command table', () => {
  const table = tableNames(readFileSync(join(ROOT, TABLE), 'utf8'));
  const invokes = pageInvokes();
  const called = new Set(invokes.filter((i) => i.called).map((i) => i.name));

  it('has every command the page names', () => {
    const missing = invokes
      .filter(({ name }) => !name.startsWith(SHELL_PREFIX) && !table.includes(name))
      .map(({ name, where }) => `the page calls ${name} (${where}), which is not a command of COMMANDS in ${TABLE}`);
    expect(missing).toEqual([]);
  });

  it('has no command that nothing calls', () => {
    const unused = table
      .filter((name) => !called.has(name) && !(name in CALLED_ELSEWHERE))
      .map((name) => `${name} is a command of COMMANDS in ${TABLE} that no page file calls: call it, remove it, or list it in CALLED_ELSEWHERE with who calls it`);
    const stale = Object.keys(CALLED_ELSEWHERE)
      .filter((name) => !table.includes(name) || called.has(name))
      .map((name) => `CALLED_ELSEWHERE lists ${name}, which ${table.includes(name) ? 'the page calls' : 'is not a command of COMMANDS'}`);
    expect([...unused, ...stale]).toEqual([]);
  });
});

describe('reading the two sources', () => {
  const table = (rows) => `x\nconstexpr auto COMMANDS = std::to_array<Command>({\n${rows}\n});\n`;

  it('reads the rows of the table and refuses what it cannot read', () => {
    expect(tableNames(table('    {"cmd_a", true, cmd_a},\n    // note\n    {"cmd_b", false, body_b, true},'))).toEqual(['cmd_a', 'cmd_b']);
    expect(() => tableNames('constexpr std::array<Command, 2> COMMANDS{{')).toThrow(/no line/);
    expect(() => tableNames(table(''))).toThrow(/empty/);
    expect(() => tableNames(table('    {"cmd_a",\n     true, cmd_a},'))).toThrow(/cannot read.*cmd_a/);
  });

  it('reads the invoked names with their wrappers and refuses a name it cannot see', () => {
    const source = [
      "export const a = () => invoke('cmd_a', {});",
      'export const b = () =>',
      "  invoke('cmd_b', {}).then((x) => x);",
      'export function invoke(cmd, args = {}) {',
      '}',
      "const c = await invoke('shell.c', {});",
    ].join('\n');
    expect(invokedNames(source, 'f.js')).toEqual([
      { name: 'cmd_a', wrapper: 'a' },
      { name: 'cmd_b', wrapper: 'b' },
      { name: 'shell.c', wrapper: null },
    ]);
    expect(() => invokedNames('invoke(name, {});', 'f.js')).toThrow(/f\.js: invoke\(name…\)/);
  });

  it('reads the imported wrappers', () => {
    expect(importedWrappers("import { a, b } from '../../bridge/commands.js';\nimport { c } from './commands.js';")).toEqual(['a', 'b', 'c']);
  });
});
