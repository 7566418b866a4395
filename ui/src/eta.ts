// The time left of a run in progress, estimated from the trials done since the first progress
// the window saw.

export interface ProgressClock {
  at: number; // milliseconds when the first progress arrived
  done: number; // trials done then
}

// No estimate in the first 15 seconds, without progress since the clock started, or once every
// trial is done: before that the rate says too little.
export function secondsLeft(now: number, clock: ProgressClock, done: number, total: number): number | null {
  const elapsed = (now - clock.at) / 1000;
  const progressed = done - clock.done;
  if (!(elapsed >= 15) || !(progressed > 0) || done >= total) return null;
  const left = ((total - done) / progressed) * elapsed;
  return Number.isFinite(left) ? left : null;
}

export function leftText(seconds: number): string {
  if (seconds < 60) return "under a minute left";
  const minutes = Math.floor(seconds / 60 + 0.5);
  if (minutes < 60) return `about ${minutes} min left`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `about ${hours} h left` : `about ${hours} h ${rest} min left`;
}
