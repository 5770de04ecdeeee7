import { describe, expect, it } from 'vitest';
import { errorText, failureText } from './errorText.js';

describe('errorText', () => {
  it.each([
    ['a plain text passes unchanged', 'Credenciales inválidas', 'Credenciales inválidas'],
    ['"Error:" and the blanks after it go', 'Error:   sin red', 'sin red'],
    ['line breaks after "Error:" go too', 'Error:\n  línea', 'línea'],
    ['"Error:" alone leaves nothing', 'Error:', ''],
    ['"Error de red: " is the system\'s own text', 'Error de red: tiempo agotado', 'Error de red: tiempo agotado'],
    ['only a capital E counts', 'error: algo', 'error: algo'],
    ['only at the start', 'Fallo. Error: algo', 'Fallo. Error: algo'],
    ['an error object reads as its message', new Error('sin handshake'), 'sin handshake'],
    ['an error object without message leaves nothing', new Error(''), ''],
    ['a multi-line tool output is kept whole', 'Error: uno\ndos', 'uno\ndos'],
  ])('%s', (_name, failure, shown) => {
    expect(errorText(failure)).toBe(shown);
  });
});

describe('failureText', () => {
  it.each([
    ['keeps a leading "Error:"', 'Error: The signature verification failed', 'Error: The signature verification failed'],
    ['keeps the blanks', '  sin red ', '  sin red '],
    ['an error object reads as its message alone', new Error('Error: installer missing'), 'Error: installer missing'],
  ])('%s', (_name, failure, shown) => {
    expect(failureText(failure)).toBe(shown);
  });
});
