// minisign key files and signatures, enough to sign stand-in installers for the updater:
// unencrypted secret keys (as `minisign -G -W` writes them), prehashed ("ED") or legacy
// ("Ed") signatures.
import crypto from 'node:crypto';
import fs from 'node:fs';

const ED25519_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const KDF_NONE = Buffer.alloc(2);

// BLAKE2b with a chosen digest length (RFC 7693). OpenSSL offers only the 64-byte form, and
// the secret key's checksum is the 32-byte one, which is not a truncation of it.
const IV = [
  0x6a09e667f3bcc908n, 0xbb67ae8584caa73bn, 0x3c6ef372fe94f82bn, 0xa54ff53a5f1d36f1n,
  0x510e527fade682d1n, 0x9b05688c2b3e6c1fn, 0x1f83d9abfb41bd6bn, 0x5be0cd19137e2179n,
];
const SIGMA = [
  [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
  [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4], [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
  [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13], [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
  [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11], [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
  [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5], [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
];
const M64 = (1n << 64n) - 1n;
const rotr = (x, n) => ((x >> n) | (x << (64n - n))) & M64;

export function blake2b(data, outLength = 64) {
  const h = IV.slice();
  h[0] ^= 0x01010000n ^ BigInt(outLength);
  const blocks = Math.max(1, Math.ceil(data.length / 128));
  for (let b = 0; b < blocks; b++) {
    const block = Buffer.alloc(128);
    data.copy(block, 0, b * 128, Math.min(data.length, (b + 1) * 128));
    const m = Array.from({ length: 16 }, (_, i) => block.readBigUInt64LE(i * 8));
    const last = b === blocks - 1;
    const v = [...h, ...IV];
    v[12] ^= BigInt(last ? data.length : (b + 1) * 128);
    if (last) v[14] ^= M64;
    const g = (a, bb, c, d, x, y) => {
      v[a] = (v[a] + v[bb] + x) & M64; v[d] = rotr(v[d] ^ v[a], 32n);
      v[c] = (v[c] + v[d]) & M64; v[bb] = rotr(v[bb] ^ v[c], 24n);
      v[a] = (v[a] + v[bb] + y) & M64; v[d] = rotr(v[d] ^ v[a], 16n);
      v[c] = (v[c] + v[d]) & M64; v[bb] = rotr(v[bb] ^ v[c], 63n);
    };
    for (let r = 0; r < 12; r++) {
      const s = SIGMA[r % 10];
      g(0, 4, 8, 12, m[s[0]], m[s[1]]); g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]); g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]); g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]); g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (let i = 0; i < 8; i++) h[i] ^= v[i] ^ v[i + 8];
  }
  const out = Buffer.alloc(64);
  h.forEach((x, i) => out.writeBigUInt64LE(x, i * 8));
  return out.subarray(0, outLength);
}

const keyIdText = (keyId) => Buffer.from(keyId).reverse().toString('hex').toUpperCase();

function privateKeyObject(seed) {
  return crypto.createPrivateKey({ key: Buffer.concat([ED25519_PKCS8, seed]), format: 'der', type: 'pkcs8' });
}

// A fresh key pair: { keyId, seed, publicKey } (Buffers).
export function generateKeyPair() {
  const seed = crypto.randomBytes(32);
  const jwk = crypto.createPublicKey(privateKeyObject(seed)).export({ format: 'jwk' });
  return { keyId: crypto.randomBytes(8), seed, publicKey: Buffer.from(jwk.x, 'base64url') };
}

export function publicKeyFile({ keyId, publicKey }) {
  const raw = Buffer.concat([Buffer.from('Ed'), keyId, publicKey]);
  return `untrusted comment: minisign public key ${keyIdText(keyId)}\n${raw.toString('base64')}\n`;
}

// The update signing key in the form the build takes it: base64 of the public-key file.
export function publicKeySetting(pair) {
  return Buffer.from(publicKeyFile(pair)).toString('base64');
}

export function secretKeyFile({ keyId, seed, publicKey }) {
  const sk = Buffer.concat([seed, publicKey]);
  const checksum = blake2b(Buffer.concat([Buffer.from('Ed'), keyId, sk]), 32);
  const raw = Buffer.concat([Buffer.from('Ed'), KDF_NONE, Buffer.from('B2'), Buffer.alloc(48), keyId, sk, checksum]);
  return `untrusted comment: minisign secret key (unencrypted)\n${raw.toString('base64')}\n`;
}

export function parseSecretKey(text) {
  const line = text.split(/\r?\n/)[1]?.trim() ?? '';
  const raw = Buffer.from(line, 'base64');
  if (raw.length !== 158 || raw.toString('latin1', 0, 2) !== 'Ed') throw new Error('not a minisign secret key');
  if (!raw.subarray(2, 4).equals(KDF_NONE))
    throw new Error('encrypted minisign secret keys are not supported: make one with `minisign -G -W` or keygen.mjs');
  const keyId = raw.subarray(54, 62);
  const sk = raw.subarray(62, 126);
  const checksum = raw.subarray(126, 158);
  // minisign 0.11 leaves the checksum of an unencrypted key zero.
  if (checksum.some((b) => b) && !blake2b(Buffer.concat([Buffer.from('Ed'), keyId, sk]), 32).equals(checksum))
    throw new Error('minisign secret key checksum does not match');
  return { keyId: Buffer.from(keyId), seed: Buffer.from(sk.subarray(0, 32)), publicKey: Buffer.from(sk.subarray(32)) };
}

export function readSecretKey(file) {
  return parseSecretKey(fs.readFileSync(file, 'utf8'));
}

// The text of a minisign signature file for `data`.
export function sign(pair, data, { fileName = 'file', prehashed = true, now = Date.now() } = {}) {
  const key = privateKeyObject(pair.seed);
  const message = prehashed ? crypto.createHash('blake2b512').update(data).digest() : data;
  const signature = crypto.sign(null, message, key);
  const trusted = `timestamp:${Math.floor(now / 1000)}\tfile:${fileName}${prehashed ? '\thashed' : ''}`;
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key);
  const line = Buffer.concat([Buffer.from(prehashed ? 'ED' : 'Ed'), pair.keyId, signature]).toString('base64');
  return `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
}
