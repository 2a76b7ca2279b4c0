/** A random UUID; where the browser cannot make one, milliseconds since the epoch, "-" and a random hex fraction. */
export function randomId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // falls through to the weaker form
  }
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}
