// The consent overlay covers the desktop until both answers are given; browser tests of
// other parts of the page accept them first through the program's own endpoint.
export async function acceptConsent(url) {
  const res = await fetch(new URL('/legal', url), {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ terms: true, gdpr: true }),
  });
  if (!res.ok) throw new Error('consent not stored: ' + res.status + ' ' + (await res.text()));
  return res.json();
}
