// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { OUTPUT_PATH, ROWS, renderWorldShapes } from '../../scripts/generate-world-shapes.mjs';
import { worldShapes } from './worldShapes.js';

const PATH_GRAMMAR = /^(M\d+(\.\d{1,2})?,\d+(\.\d{1,2})?(L\d+(\.\d{1,2})?,\d+(\.\d{1,2})?)*Z)+$/;
const NUMBER = /^(0|[1-9]\d*)(\.\d?[1-9])?$/;

function rings(path) {
  return path
    .split('Z')
    .filter(Boolean)
    .map((ring) => ring.slice(1).split('L').map((vertex) => vertex.split(',').map(Number)));
}

function signedArea(points) {
  let sum = 0;
  for (let i = 0; i < points.length; i++) {
    const [x1, y1] = points[i];
    const [x2, y2] = points[(i + 1) % points.length];
    sum += x1 * y2 - x2 * y1;
  }
  return sum / 2;
}

const row = (code) => worldShapes.find((shape) => shape.code === code);

describe('worldShapes', () => {
  it('is what the generator writes, byte for byte', () => {
    expect(renderWorldShapes()).toBe(readFileSync(OUTPUT_PATH, 'utf8'));
  });

  it('has the 176 rows in the listed order with their codes and names', () => {
    expect(worldShapes).toHaveLength(176);
    expect(worldShapes.map(({ code, name }) => [code, name])).toEqual(ROWS.map(([code, name]) => [code, name]));
    expect(worldShapes.slice(0, 3).map((shape) => shape.code)).toEqual(['FJ', 'TZ', 'EH']);
    expect(worldShapes.at(-1)).toMatchObject({ code: 'SS', name: 'Sudán del Sur' });
    expect(worldShapes.filter((shape) => shape.code === '-99').map((shape) => shape.name)).toEqual([
      'República Turca del Norte de Chipre',
      'Somalilandia',
    ]);
  });

  it('codes are two upper-case letters, unique apart from the two "-99" rows; names are at most 40 characters', () => {
    const codes = worldShapes.map((shape) => shape.code).filter((code) => code !== '-99');
    expect(codes.every((code) => /^[A-Z]{2}$/.test(code))).toBe(true);
    expect(new Set(codes).size).toBe(codes.length);
    expect(worldShapes.filter((shape) => shape.name.length > 40)).toEqual([]);
  });

  it('writes every path with M, L, Z only, no blanks and numbers in their shortest form', () => {
    const bad = worldShapes.filter((shape) => !PATH_GRAMMAR.test(shape.path)).map((shape) => shape.code);
    expect(bad).toEqual([]);
    const numbers = worldShapes.flatMap((shape) => shape.path.split(/[MLZ,]/).filter(Boolean));
    expect(numbers.filter((n) => !NUMBER.test(n))).toEqual([]);
  });

  it('stays within map space and never crosses the 180° edge', () => {
    const all = worldShapes.flatMap((shape) => rings(shape.path).flat());
    const xs = all.map(([x]) => x);
    const ys = all.map(([, y]) => y);
    expect([Math.min(...xs), Math.max(...xs)]).toEqual([0, 1000]);
    expect([Math.min(...ys), Math.max(...ys)]).toEqual([39.86, 686.69]);
    const crossing = worldShapes.filter((shape) =>
      rings(shape.path).some((ring) => ring.some(([x], i) => Math.abs(x - ring[(i + 1) % ring.length][0]) > 500)),
    );
    expect(crossing.map((shape) => shape.code)).toEqual([]);
    expect(rings(row('FJ').path)).toHaveLength(3);
    expect(rings(row('RU').path)).toHaveLength(14);
  });

  it('counts the rings of the set', () => {
    const counts = worldShapes.map((shape) => rings(shape.path).length);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(281);
    expect(counts.filter((count) => count === 1)).toHaveLength(147);
    expect(['CA', 'RU', 'ID', 'US', 'PH'].map((code) => rings(row(code).path).length)).toEqual([30, 14, 13, 10, 7]);
  });

  it('runs outer rings clockwise on screen; the one hole, Lesotho inside South Africa, the other way', () => {
    const anticlockwise = worldShapes.flatMap((shape) =>
      rings(shape.path)
        .map((ring, index) => ({ code: shape.code, index, area: signedArea(ring) }))
        .filter(({ area }) => area < 0),
    );
    expect(anticlockwise.map(({ code, index }) => `${code}#${index}`)).toEqual(['ZA#1']);

    const [outline, hole] = rings(row('ZA').path);
    const lesotho = rings(row('LS').path)[0];
    expect(Math.abs(signedArea(hole))).toBeCloseTo(signedArea(lesotho), 0);
    expect(signedArea(outline)).toBeGreaterThan(0);
  });

  it('keeps distant parts in their country row', () => {
    const xs = (code) => rings(row(code).path).map((ring) => Math.min(...ring.map(([x]) => x)));
    // French Guiana lies far west of metropolitan France; Alaska far west of the lower 48.
    expect(Math.min(...xs('FR'))).toBeLessThan(350);
    expect(Math.min(...xs('US'))).toBeLessThan(100);
  });
});
