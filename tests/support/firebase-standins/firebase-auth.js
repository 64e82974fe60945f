// Stand-in for the Firebase auth module in browser tests, steered through window properties.
export function getAuth(app) { return { app }; }
export class GoogleAuthProvider {
  static credentialFromResult(result) { return result.credential; }
}
export async function signInWithPopup(auth, provider) {
  window.__popups = (window.__popups || 0) + 1;
  if (!(provider instanceof GoogleAuthProvider)) throw new Error('not a Google provider');
  if (window.__popupError) throw new Error(window.__popupError);
  const token = window.__idToken || 'browser-google-token';
  return {
    credential: window.__noCredential ? null : { idToken: token },
    user: { getIdToken: async () => token },
  };
}
