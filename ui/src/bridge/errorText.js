// The text shown for a failure: a string as it is, an error object as
// "Error: <message>", with a leading "Error:" and the blanks after it removed.
export function errorText(failure) {
  const text = failure instanceof Error ? `Error: ${failure.message}` : String(failure ?? '');
  return text.startsWith('Error:') ? text.slice('Error:'.length).replace(/^\s+/, '') : text;
}
