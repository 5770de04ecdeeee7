// Run with: node --test tools/test-counts/
import assert from 'node:assert/strict';
import test from 'node:test';
import { countRun } from './counts.mjs';

// The end of a node --test run in which scenarios ran past their time-out.
const NODE_TIMED_OUT = `# Subtest: connect directly
not ok 1 - connect directly
  ---
  failureType: 'testTimeoutFailure'
  error: 'test timed out after 120000ms'
  ...
1..9
# tests 9
# suites 0
# pass 5
# fail 0
# cancelled 4
# skipped 0
# todo 0
# duration_ms 480000
`;

const NODE_PASSED = '1..3\n# tests 3\n# suites 0\n# pass 3\n# fail 0\n# cancelled 0\n# skipped 0\n# todo 0\n';

const vitestReport = (files) =>
  JSON.stringify({
    numTotalTests: files.flatMap((file) => file.assertionResults).length,
    numPassedTests: files.flatMap((file) => file.assertionResults).filter((t) => t.status === 'passed').length,
    numFailedTests: files.flatMap((file) => file.assertionResults).filter((t) => t.status === 'failed').length,
    testResults: files,
  });

test('a runner summary with cancelled tests counts them as failed', () => {
  const counts = countRun('node', NODE_TIMED_OUT, 1);
  assert.deepEqual([counts.passed, counts.failed], [5, 4]);
  assert.match(counts.problems.join('\n'), /4 cancelled or timed-out/);
});

test('counts', async (t) => {
  const cases = [
    ['node: a clean run', 'node', NODE_PASSED, 0, [3, 0]],
    ['node: a non-zero exit fails a run whose summary says all passed', 'node', NODE_PASSED, 1, [3, 1]],
    ['node: no summary (the runner was killed) is a failure', 'node', '# Subtest: a\n', 137, [0, 1]],
    ['node: failures and cancellations add up', 'node', NODE_TIMED_OUT.replace('# fail 0', '# fail 2'), 1, [5, 6]],
    ['ctest: the summary line', 'ctest', '95% tests passed, 2 tests failed out of 40\n', 8, [38, 2]],
    ['ctest: a non-zero exit with a clean summary', 'ctest', '100% tests passed, 0 tests failed out of 7\n', 8, [7, 1]],
    ['ctest: no summary', 'ctest', 'CMake Error: no test preset\n', 1, [0, 1]],
    ['ctest: no tests found', 'ctest', 'No tests were found!!!\n', 0, [0, 1]],
    ['vitest: tests of a report', 'vitest',
      vitestReport([{ name: 'a.test.jsx', status: 'failed', assertionResults: [{ status: 'passed' }, { status: 'failed' }] }]),
      1, [1, 1]],
    ['vitest: a file that fails to load has no failed test but fails', 'vitest',
      vitestReport([
        { name: 'a.test.jsx', status: 'passed', assertionResults: [{ status: 'passed' }] },
        { name: 'b.test.jsx', status: 'failed', message: 'Failed to load ./b.jsx', assertionResults: [] },
      ]),
      1, [1, 1]],
    ['vitest: no report', 'vitest', '', 1, [0, 1]],
  ];
  for (const [name, kind, output, exitStatus, expected] of cases) {
    await t.test(name, () => {
      const { passed, failed, problems } = countRun(kind, output, exitStatus);
      assert.deepEqual([passed, failed], expected, problems.join('; '));
    });
  }
});
