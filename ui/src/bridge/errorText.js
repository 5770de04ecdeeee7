// The text shown for a failure: a string as it is, an error object as
// "Error: <message>", with a leading "Error:" and the blanks after it removed.
export function errorText(failure) {
  const text = failure instanceof Error ? `Error: ${failure.message}` : String(failure ?? '');
  return text.startsWith('Error:') ? text.slice('Error:'.length).replace(/^\s+/, '') : text;
}

// A failure's own text, unchanged: an error object's message, anything else in its text form.
// The update banner and the map show this; the screens' own alerts show errorText.
export function failureText(failure) {
  return failure instanceof Error ? failure.message : String(failure);
}
