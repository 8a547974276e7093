// Moments for the tests: local times on days relative to Monday 2026-12-21, so that no case
// depends on the time zone it runs in.

export const day = (offset, hour = 12) => new Date(2026, 11, 21 + offset, hour).getTime();
export const iso = (offset, hour) => new Date(day(offset, hour)).toISOString();
export const now = day(0, 18);
