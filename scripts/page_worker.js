// Puts the page's service worker (/sw.js, from the page folder) in place, and reloads the page
// once when a new version of the page's files takes over, so that what runs is one version's
// modules and page throughout. A first install takes over without a reload: the page already
// runs the files that the worker has just cached.

import { state } from "./state.js";

export function registerWorker() {
  const workers = globalThis.navigator?.serviceWorker;
  if (!workers) return; // not over HTTPS or localhost, or a browser without them
  const hadController = workers.controller !== null;
  workers.addEventListener("controllerchange", () => {
    if (!hadController || state.worker.reloading) return;
    state.worker.reloading = true;
    location.reload();
  });
  workers.register("/sw.js").catch(() => {
    // The page works without it, only not offline.
  });
}
