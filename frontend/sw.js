// The page's service worker: the page and its own files come from a cache of one version, so the
// page opens without the network and never mixes an old module with a new page; the API's routes
// and every other request go to the network only, so no reply of the service is ever served from
// a cache as if it were fresh.
//
// It lives at the top (GET /sw.js, served from the page folder) because a worker controls only
// the paths under its own: one under /scripts/ could not serve the page at "/", and a wider scope
// needs a Service-Worker-Allowed header that the service's static replies do not send. The page
// folder parses every file in it as a template, so this file must never hold two braces in a row.
//
// VERSION and FILES are stamped by tools/stamp_page.mjs from the page's files: any change of a
// file changes these bytes, the browser installs the new worker, which fetches every file of the
// new version before it takes over (all or none), then drops the old version's cache; the page
// reloads once when a new version takes over (scripts/page_worker.js).

const VERSION = "0215bc889ec97936";
const FILES = [
  "/",
  "/scripts/actions.js",
  "/scripts/api.js",
  "/scripts/app.js",
  "/scripts/bar_chart.js",
  "/scripts/chores.js",
  "/scripts/completions_store.js",
  "/scripts/days.js",
  "/scripts/dom.js",
  "/scripts/i18n.js",
  "/scripts/icon-180.png",
  "/scripts/icon-192.png",
  "/scripts/icon-512.png",
  "/scripts/icon-maskable-512.png",
  "/scripts/icon.svg",
  "/scripts/input_rules.js",
  "/scripts/keyed_list.js",
  "/scripts/lang/de.js",
  "/scripts/lang/en.js",
  "/scripts/lang/es.js",
  "/scripts/lang/fr.js",
  "/scripts/ledger.js",
  "/scripts/loading.js",
  "/scripts/manifest.json",
  "/scripts/messages.js",
  "/scripts/names.js",
  "/scripts/offline_queue.js",
  "/scripts/page_language.js",
  "/scripts/page_worker.js",
  "/scripts/render.js",
  "/scripts/rows.js",
  "/scripts/sending.js",
  "/scripts/sign_in.js",
  "/scripts/state.js",
  "/scripts/storage.js",
  "/scripts/style.css",
  "/scripts/sync.js",
  "/scripts/text_forms.js",
  "/scripts/views/activities.js",
  "/scripts/views/board.js",
  "/scripts/views/chart.js",
  "/scripts/views/chore_editor.js",
  "/scripts/views/figures.js",
  "/scripts/views/history.js",
  "/scripts/views/today.js",
  "/scripts/views/user.js",
  "/scripts/views/waiting.js",
  "/scripts/yield_to_main.js",
];
const PREFIX = "scorekeeper-page-";
const CACHE = PREFIX + VERSION;

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      // Fetched whole before anything is kept: a version is cached complete, or not at all.
      const replies = await Promise.all(
        FILES.map(async (url) => {
          const reply = await fetch(url, { cache: "no-cache", credentials: "same-origin" });
          if (!reply.ok || reply.redirected) {
            throw new Error(`${url}: status ${reply.status}`);
          }
          return [url, reply];
        }),
      );
      await caches.delete(CACHE); // what a failed install of this version may have left
      const cache = await caches.open(CACHE);
      await Promise.all(replies.map(([url, reply]) => cache.put(url, reply)));
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

// The page's own files from the cache (the network only for one the cache lacks); a navigation
// to the page, whatever its query, is the cached page. Anything else is not answered here.
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  const key = request.mode === "navigate" && url.pathname === "/" ? "/" : url.pathname;
  if (key !== "/" && url.search !== "") return;
  if (!FILES.includes(key)) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      return (await cache.match(key)) ?? fetch(request);
    })(),
  );
});
