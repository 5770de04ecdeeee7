#!/usr/bin/env node
// Makes a throw-away update signing key pair:
//   node keygen.mjs DIR   writes DIR/update.key (unencrypted minisign secret key) and
//                         DIR/update.pub, and prints the UPDATE_PUBKEY build setting.
import fs from 'node:fs';
import path from 'node:path';
import { generateKeyPair, publicKeyFile, publicKeySetting, secretKeyFile } from './minisign.mjs';

const dir = process.argv[2];
if (!dir) {
  process.stderr.write('usage: keygen.mjs DIR\n');
  process.exit(2);
}
fs.mkdirSync(dir, { recursive: true });
const pair = generateKeyPair();
fs.writeFileSync(path.join(dir, 'update.key'), secretKeyFile(pair), { mode: 0o600 });
fs.writeFileSync(path.join(dir, 'update.pub'), publicKeyFile(pair));
process.stdout.write(`UPDATE_PUBKEY=${publicKeySetting(pair)}\n`);
