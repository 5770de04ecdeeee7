// The counts of one test runner's run, for the one total line of scripts/test. A test that the
// runner reports as cancelled or timed out counts as failed, and a runner that exits non-zero
// counts as at least one failure whatever its summary says: a run must not pass while
// something in it did not.
//
//   node tools/test-counts/counts.mjs KIND FILE EXIT_STATUS
//     KIND  ctest   FILE is ctest's output (its "N% tests passed, M tests failed out of T" line)
//           node    FILE is the output of node --test with the TAP reporter (its "# pass" lines)
//           vitest  FILE is Vitest's JSON report
// prints "PASSED FAILED" and writes a line per problem to standard error.
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

function lastNumber(text, pattern) {
  let found = null;
  for (const match of text.matchAll(pattern)) found = Number(match[1]);
  return found;
}

function ctestCounts(output) {
  const lines = [...output.matchAll(/(\d+)% tests passed, (\d+) tests? failed out of (\d+)/g)];
  if (!lines.length) return null;
  const [, , bad, total] = lines[lines.length - 1].map(Number);
  return { passed: total - bad, failed: bad, total };
}

// node:test puts a test that ran past its time-out, or that its file left pending, under
// "# cancelled", not under "# fail".
function nodeCounts(output) {
  const pass = lastNumber(output, /^# pass (\d+)$/gm);
  const fail = lastNumber(output, /^# fail (\d+)$/gm);
  if (pass === null || fail === null) return null;
  const cancelled = lastNumber(output, /^# cancelled (\d+)$/gm) ?? 0;
  const total = lastNumber(output, /^# tests (\d+)$/gm) ?? pass + fail + cancelled;
  const problems = cancelled ? [`${cancelled} cancelled or timed-out tests count as failed`] : [];
  return { passed: pass, failed: fail + cancelled, total, problems };
}

// A test file that fails before its tests run (an import error) has no failed test of its own.
function vitestCounts(output) {
  let report;
  try {
    report = JSON.parse(output);
  } catch {
    return null;
  }
  if (typeof report?.numPassedTests !== 'number' || typeof report?.numFailedTests !== 'number') return null;
  const problems = [];
  let brokenFiles = 0;
  for (const file of report.testResults ?? []) {
    const failedTests = (file.assertionResults ?? []).filter((result) => result.status === 'failed');
    if (file.status === 'failed' && failedTests.length === 0) {
      brokenFiles += 1;
      problems.push(`${file.name} failed without a failed test: ${String(file.message ?? '').split('\n')[0]}`);
    }
  }
  return {
    passed: report.numPassedTests,
    failed: report.numFailedTests + brokenFiles,
    total: report.numTotalTests ?? report.numPassedTests + report.numFailedTests,
    problems,
  };
}

const READERS = { ctest: ctestCounts, node: nodeCounts, vitest: vitestCounts };

// kind: 'ctest', 'node' or 'vitest'; output: the runner's output (Vitest: its JSON report);
// exitStatus: the runner's exit status. Gives {passed, failed, problems}.
export function countRun(kind, output, exitStatus) {
  const read = READERS[kind];
  if (!read) throw new Error(`unknown runner kind: ${kind}`);
  const counts = read(String(output ?? ''));
  if (!counts) {
    return { passed: 0, failed: 1, problems: [`no ${kind} summary: the runner exited with status ${exitStatus}`] };
  }
  let { passed, failed } = counts;
  const problems = [...(counts.problems ?? [])];
  if (counts.total === 0) {
    failed += 1;
    problems.push('the runner ran no test');
  }
  if (Number(exitStatus) !== 0 && failed === 0) {
    failed = 1;
    problems.push(`the runner exited with status ${exitStatus} though its summary reports no failure`);
  }
  return { passed, failed, problems };
}

function main([kind, file, exitStatus]) {
  if (!READERS[kind] || !file || exitStatus === undefined) {
    process.stderr.write('usage: counts.mjs ctest|node|vitest FILE EXIT_STATUS\n');
    process.exit(2);
  }
  const output = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const { passed, failed, problems } = countRun(kind, output, exitStatus);
  for (const problem of problems) process.stderr.write(`${file}: ${problem}\n`);
  process.stdout.write(`${passed} ${failed}\n`);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) main(process.argv.slice(2));
