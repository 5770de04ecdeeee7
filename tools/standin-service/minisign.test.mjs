// Run with: node --test tools/standin-service/
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { blake2b, generateKeyPair, parseSecretKey, publicKeyFile, secretKeyFile, sign } from './minisign.mjs';

test('BLAKE2b matches OpenSSL at block edges and the 32-byte reference value', () => {
  for (const length of [0, 1, 127, 128, 129, 300]) {
    const data = crypto.randomBytes(length);
    assert.equal(blake2b(data).toString('hex'), crypto.createHash('blake2b512').update(data).digest('hex'), `${length} bytes`);
  }
  assert.equal(blake2b(Buffer.from('abc'), 32).toString('hex'), 'bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319');
});

test('secret key files round-trip, and encrypted ones are refused with a reason', () => {
  const pair = generateKeyPair();
  assert.deepEqual(parseSecretKey(secretKeyFile(pair)), pair);
  const raw = Buffer.from(secretKeyFile(pair).split('\n')[1], 'base64');
  raw.write('Sc', 2, 'latin1');
  assert.throws(() => parseSecretKey(`untrusted comment: x\n${raw.toString('base64')}\n`), /encrypted minisign secret keys are not supported/);
});

test('signatures verify with the minisign program', { skip: spawnSync('minisign', ['-v']).error && 'no minisign here' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvoro-minisign-'));
  const pair = generateKeyPair();
  fs.writeFileSync(path.join(dir, 'k.pub'), publicKeyFile(pair));
  fs.writeFileSync(path.join(dir, 'setup.exe'), 'installer bytes');
  for (const prehashed of [true, false]) {
    fs.writeFileSync(path.join(dir, 'setup.exe.minisig'), sign(pair, Buffer.from('installer bytes'), { prehashed }));
    const check = spawnSync('minisign', ['-V', '-p', path.join(dir, 'k.pub'), '-m', path.join(dir, 'setup.exe')], { encoding: 'utf8' });
    assert.equal(check.status, 0, `prehashed=${prehashed}: ${check.stderr}`);
  }
  fs.rmSync(dir, { recursive: true });
});
