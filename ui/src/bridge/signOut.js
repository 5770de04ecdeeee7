import { logout } from './commands.js';

// Signs out and then calls onLogout whatever the outcome: the page ends on the sign-in screen
// even when the service cannot be reached, and a failure is not shown.
export async function signOut(onLogout) {
  try {
    await logout();
  } catch {
    // Nothing to show: the sign-in screen follows either way.
  }
  onLogout();
}
