// Stand-in for the Firebase app module in browser tests: records the options the page passes.
export function initializeApp(options) { window.__firebaseOptions = options; return { options }; }
