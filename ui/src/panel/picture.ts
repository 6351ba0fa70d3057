// Pictures reach the page as Base64 JPEG text from the backend or from an opened file. They are only
// ever shown as a JPEG data source, and only when the text is plain Base64.
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

export function jpegSource(base64: string | null | undefined): string | null {
  if (typeof base64 !== 'string') return null;
  const text = base64.replace(/\s+/g, '');
  return text !== '' && BASE64.test(text) ? `data:image/jpeg;base64,${text}` : null;
}
