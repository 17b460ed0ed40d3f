// What a test opens (windows, cloud stand-ins, servers) closed however the test ends: a window
// left open by a set-up that threw keeps the run waiting on it for ever.
import { startApp, waitFor } from './harness.mjs';

const closeOne = (thing) => (typeof thing.close === 'function' ? thing.close() : thing.stop());

/**
 * Keeps what is opened (anything with close() or stop()) and closes it, last opened first.
 * A close that fails is told and the others still close.
 */
export function opened() {
  const open = [];
  return {
    keep(thing) {
      open.push(thing);
      return thing;
    },
    async closeAll() {
      while (open.length) {
        const thing = open.pop();
        try {
          await closeOne(thing);
        } catch (e) {
          console.error(`closing after the test: ${e?.message ?? e}`);
        }
      }
    },
  };
}

/** Runs `body(keep)` and closes all it kept, whether it answers or throws. */
export async function withOpened(body) {
  const own = opened();
  try {
    return await body((thing) => own.keep(thing));
  } finally {
    await own.closeAll();
  }
}

/** Starts the application and runs `prepare(app)`; a step that throws closes the window first. */
export async function startPrepared(options, prepare) {
  const app = await startApp(options);
  try {
    await prepare?.(app);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

/**
 * The application started with `options`, once the side bar's `nav` item shows (a business book's
 * side bar has no summary); closed if it never does.
 */
export const startWithNav = (options, nav = 'nav-summary', timeoutMs = 20000) =>
  startPrepared(options, ({ session }) =>
    waitFor(
      () => session.execute('return !!document.querySelector(arguments[0])', [`[data-testid=${nav}]`]),
      {
        what: 'the side bar',
        timeoutMs,
      },
    ),
  );
